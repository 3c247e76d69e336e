/*
 * Checks the encoder presets: their templates may raise no problem but a missing program, and a
 * preset counts as installed when its program is on PATH. The rows of installedFollowsPath_data()
 * pair the programs offered with the presets then expected, in the order of the preset list.
 */
#include "engine/command/encoder_presets.h"

#include <QFile>
#include <QTest>

#include "engine/command/template_problems.h"
#include "tests/helpers/programs_on_path.h"

using namespace Qt::StringLiterals;

class TestEncoderPresets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void presetsWork();
    void installedFollowsPath_data();
    void installedFollowsPath();
};

// Each preset is a template that runs as it stands: no problem to show for it but a missing
// program, and no tag options, since Cantorel writes the tags.
void TestEncoderPresets::presetsWork()
{
    QStringList names;
    for (const EncoderPreset &preset : encoderPresets()) {
        names.append(preset.name);
        // The comparison is of pointers, so the lookup has to return the list's own element; an
        // equal copy would fail.
        QCOMPARE(findEncoderPreset(preset.name), &preset);
        for (const QString &problem : templateProblems(preset.templateText.toUtf8()))
            QVERIFY2(problem.contains(u"not on PATH"_s),
                     qPrintable(preset.name + u": "_s + problem));
        QVERIFY(!preset.templateText.contains(u"%t"_s));
    }
    QCOMPARE(names, (QStringList{u"lame-cbr"_s, u"lame-vbr-q2"_s, u"lame-vbr-q0"_s, u"ffmpeg"_s}));
    // A name must match in full: "lame" is a program and the start of three preset names, but no
    // preset.
    QVERIFY(!findEncoderPreset(u"lame"_s));
}

void TestEncoderPresets::installedFollowsPath_data()
{
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QStringList>("installed");

    QTest::newRow("neither") << QStringList() << QStringList();
    QTest::newRow("lame only") << QStringList{u"lame"_s}
                               << QStringList{u"lame-cbr"_s, u"lame-vbr-q2"_s, u"lame-vbr-q0"_s};
    QTest::newRow("ffmpeg only") << QStringList{u"ffmpeg"_s} << QStringList{u"ffmpeg"_s};
    QTest::newRow("both") << QStringList{u"lame"_s, u"ffmpeg"_s}
                          << QStringList{u"lame-cbr"_s, u"lame-vbr-q2"_s, u"lame-vbr-q0"_s,
                                         u"ffmpeg"_s};
}

void TestEncoderPresets::installedFollowsPath()
{
    QFETCH(QStringList, programs);
    QFETCH(QStringList, installed);
    // Set up before the presets are asked and kept to the end of the function, so that installed()
    // answers for the row's programs and not for the machine's.
    const ProgramsOnPath path(programs);
    QVERIFY(path.isValid());

    QStringList found;
    for (const EncoderPreset &preset : encoderPresets()) {
        if (preset.installed())
            found.append(preset.name);
    }
    QCOMPARE(found, installed);
}

QTEST_GUILESS_MAIN(TestEncoderPresets)
#include "tst_encoder_presets.moc"
