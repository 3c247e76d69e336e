#pragma once

#include <QList>
#include <QString>

/// A ready-made encoder template the user can start from and edit.
struct EncoderPreset
{
    /// What `--preset` takes, such as "lame-cbr".
    QString name;
    /// One line for a person: what the preset makes.
    QString description;
    QString templateText;

    /// The program the template runs: its first word.
    QString program() const;
    /// Whether that program is found on PATH as it is now.
    bool installed() const;
};

/// The presets, in the order the window and `cantorel presets` show them.
const QList<EncoderPreset> &encoderPresets();

/// The preset called `name`, or none.
const EncoderPreset *findEncoderPreset(const QString &name);
