#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

/// For as long as it lives, PATH finds only `programs`: empty executables in a directory of their
/// own, so that a test decides what is installed.
class ProgramsOnPath
{
public:
    explicit ProgramsOnPath(const QStringList &programs)
        : m_path(qgetenv("PATH"))
    {
        for (const QString &program : programs) {
            QFile file(m_bin.filePath(program));
            m_made = m_made && file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n") > 0;
            file.close();
            m_made = m_made
                     && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(m_bin.path()));
    }
    ~ProgramsOnPath() { qputenv("PATH", m_path); }
    ProgramsOnPath(const ProgramsOnPath &) = delete;
    ProgramsOnPath &operator=(const ProgramsOnPath &) = delete;

    /// Whether every program could be made.
    bool isValid() const { return m_bin.isValid() && m_made; }

private:
    QByteArray m_path;
    QTemporaryDir m_bin;
    bool m_made = true;
};
