#include "engine/command/encoder_presets.h"

#include <QStandardPaths>

#include "engine/command/command_template.h"

using namespace Qt::StringLiterals;

QString EncoderPreset::program() const
{
    const TemplateWords words = SplitCommandTemplate(templateText.toUtf8());
    return words.ok() && !words.words.isEmpty() ? QString::fromUtf8(words.words.first())
                                                : QString();
}

bool EncoderPreset::installed() const
{
    // Looked up each time: the user may install the program while the window is open.
    const QString found = program();
    return !found.isEmpty() && !QStandardPaths::findExecutable(found).isEmpty();
}

const QList<EncoderPreset> &encoderPresets()
{
    // No tag options in any: Cantorel writes the tags itself. ffmpeg is told to stay quiet but for
    // errors, and to overwrite as lame does, so that a dry run's line runs by hand alike.
    static const QList<EncoderPreset> presets{
        {u"lame-cbr"_s, u"lame, constant bitrate (the bitrate box)"_s,
         u"lame -h -b %k \"%w\" \"%m\""_s},
        {u"lame-vbr-q2"_s, u"lame, variable bitrate, quality 2 (about 190 kbit/s)"_s,
         u"lame -V 2 \"%w\" \"%m\""_s},
        {u"lame-vbr-q0"_s, u"lame, variable bitrate, quality 0 (about 245 kbit/s)"_s,
         u"lame -V 0 \"%w\" \"%m\""_s},
        {u"ffmpeg"_s, u"ffmpeg with libmp3lame, constant bitrate (the bitrate box)"_s,
         u"ffmpeg -nostdin -hide_banner -loglevel error -y -i \"%w\" -codec:a libmp3lame "
         "-b:a %kk \"%m\""_s},
    };
    return presets;
}

const EncoderPreset *findEncoderPreset(const QString &name)
{
    for (const EncoderPreset &preset : encoderPresets()) {
        if (preset.name == name)
            return &preset;
    }
    return nullptr;
}
