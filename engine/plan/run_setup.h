#pragma once

#include "engine/plan/run_options.h"

#include <QByteArray>
#include <QString>

struct StoredSetup;

/// The options of a run of `directory` with `setup`: what the window's Setup frame and the
/// command line both start from. Recursing and deleting are not stored; they start off.
RunOptions runOptionsFor(const QByteArray &directory, const StoredSetup &setup);

/// Why a run with `options` cannot begin, or an empty text: a template that cannot be split, or
/// none at all (every file would fail alike), an album command that cannot be split or names a
/// single file's placeholder, a job's MP3 path that leads to its wave (by any spelling or link), or
/// an output directory that cannot be (see outputTreeProblem). Said once, before the walk; creates
/// the output directory unless the run is a dry run.
QString runProblem(const RunOptions &options);
