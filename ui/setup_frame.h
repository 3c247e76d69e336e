#pragma once

#include <QGroupBox>
#include <QString>

#include "settings/settings_store.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class TemplatePreview;
struct RunOptions;

/// The Setup frame: the setup that the store keeps (start directory, translation file and its
/// file names, encoder template with its preview and presets, album command, bitrate, ReplayGain,
/// jobs, tags, output directory, skipping, counting) and Save Settings. It remembers the setup as
/// last loaded or saved, to tell whether the user has changed it since.
class SetupFrame : public QGroupBox
{
    Q_OBJECT
public:
    explicit SetupFrame(QWidget *parent = nullptr);

    /// The setup as the frame shows it.
    StoredSetup setup() const;
    /// Shows `setup` without signalling any change, and takes it as the one saved.
    void setSetup(const StoredSetup &setup);
    /// Takes `setup`, just written to the store, as the one saved.
    void setSaved(const StoredSetup &setup);
    /// Whether the shown setup differs from the saved one. The start directory follows every
    /// directory opened, shown here as `openDirectory`; only a path typed over it, not yet
    /// opened, is a change of the user's.
    bool changedSinceSaved(const QString &openDirectory) const;

    /// Shows the directory just opened as the start directory.
    void setStartDirectory(const QString &directory);
    bool countWaves() const;
    /// Shows the command and the problems of a run with `options` under the template.
    void showPreviewFor(const RunOptions &options);

Q_SIGNALS:
    /// The user changed the setup (the start directory following the open directory aside).
    void changed();
    /// The user changed what the first command is made of: the template, the bitrate, the names'
    /// prefix and suffix, the track list or the output directory. Showing that command lists the
    /// directory, which the other controls do not call for.
    void previewInputsChanged();
    /// Counting was switched on or off.
    void countingChanged(bool on);
    /// Skipping, or the output directory while skipping, changed: the files to encode are others.
    void skippedFilesChanged();
    /// Return was pressed in the start directory, which holds `typed`.
    void startDirectoryEntered(const QString &typed);
    void saveClicked();

private:
    // Lists the presets, each with whether its program is installed now, under a first entry that
    // is no preset and stands in the box between picks.
    void listPresets();
    void presetPicked(int index);

    QLineEdit *m_startDirectory = nullptr;
    QLineEdit *m_translationFile = nullptr;
    QLineEdit *m_filePrefix = nullptr;
    QLineEdit *m_fileSuffix = nullptr;
    QLineEdit *m_commandTemplate = nullptr;
    QComboBox *m_presets = nullptr;
    TemplatePreview *m_templatePreview = nullptr;
    QLineEdit *m_albumCommand = nullptr;
    QComboBox *m_bitrate = nullptr;
    QSpinBox *m_jobs = nullptr;
    QComboBox *m_replayGain = nullptr;
    QLineEdit *m_outputDirectory = nullptr;
    QCheckBox *m_skipEncoded = nullptr;
    QCheckBox *m_countWaves = nullptr;
    QCheckBox *m_writeTags = nullptr;
    QCheckBox *m_useTranslation = nullptr;
    // What the store holds, as the frame showed it when it was last loaded or saved.
    StoredSetup m_saved;
};
