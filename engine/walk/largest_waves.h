#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <vector>

/// A wave file of a run and its size, as the count found it.
struct SizedWave
{
    /// As the walk names it, ending in "/".
    QByteArray directory;
    QByteArray waveName;
    quint64 size = 0;

    QByteArray path() const { return directory + waveName; }
};

/// The largest waves of a tree, gathered as a count goes: a set of bounded size, so that memory
/// stays flat however large the tree. Of equal sizes, the ones earlier in the walk are kept.
class LargestWaves
{
public:
    explicit LargestWaves(std::size_t capacity);

    void offer(const QByteArray &directory, const QByteArray &waveName, quint64 size);
    /// The waves kept, largest first; equal sizes in walk order.
    std::vector<SizedWave> sorted() const;

private:
    std::size_t m_capacity;
    // A heap whose top is the wave to give up first: the smallest, the latest of equal ones.
    std::vector<SizedWave> m_heap;
};

/// Whether `left` should start before `right`: larger first, equal sizes in walk order.
bool startsBefore(const SizedWave &left, const SizedWave &right);
