#pragma once

#include <QByteArray>
#include <QStringList>

/// What in `templateText` cannot work, one sentence each, the worst first: quotes that do not
/// close, unknown placeholders, no MP3 placeholder, a program that cannot be found on PATH.
QStringList templateProblems(const QByteArray &templateText);
