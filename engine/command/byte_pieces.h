#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVarLengthArray>

#include <cstring>

/// Bytes to be joined, gathered first and copied once, into a buffer grown once: a run expands
/// every word of every file and prints a line for each, and growing a byte array piece by piece
/// costs more than the copying.
using Pieces = QVarLengthArray<QByteArrayView, 16>;

/// Writes the pieces into `bytes` from `start` on, which ends after them.
inline void writePieces(QByteArray &bytes, qsizetype start, const Pieces &pieces)
{
    qsizetype total = start;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    bytes.resize(total);
    char *out = bytes.data() + start;
    for (const QByteArrayView piece : pieces) {
        std::memcpy(out, piece.data(), std::size_t(piece.size()));
        out += piece.size();
    }
}
