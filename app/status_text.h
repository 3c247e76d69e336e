#pragma once

#include <cstdio>

#include <QByteArray>
#include <QString>

#include "text/visible_controls.h"

/// Writes the bytes as they are.
void writeBytes(FILE *stream, const QByteArray &bytes);

/// Writes the text as UTF-8 and a newline.
void printLine(FILE *stream, const QString &text);

/// The bytes of one text for a person on standard error: its control characters escaped, and a
/// newline.
QByteArray statusLine(const QString &text);

/// "Cannot read directory: PATH", for a directory that a run or a count could not read.
QString cannotReadDirectoryText(const QByteArray &path);

/// Writes statusLine(text) to standard error.
void printStatusLine(const QString &text);
