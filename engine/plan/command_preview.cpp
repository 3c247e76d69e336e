/*
 * Works out the first encoder command without starting anything. The first directory of a walk
 * supplies the wave, the split template the words, and the name claim the MP3; these meet in the
 * template expansion, whose result is shell-quoted. A step that fails returns the preview as
 * filled so far.
 */
#include "engine/plan/command_preview.h"

#include "engine/command/command_template.h"
#include "engine/command/shell_quoting.h"
#include "engine/fs/native_path.h"
#include "engine/naming/directory_names.h"
#include "engine/plan/output_tree.h"
#include "engine/plan/run_options.h"
#include "engine/plan/template_values.h"
#include "engine/plan/track_list_lookups.h"
#include "engine/walk/directory_listing.h"
#include "engine/walk/tree_walk.h"

CommandPreview previewFirstCommand(const RunOptions &options)
{
    CommandPreview preview;
    const QByteArray directory = directoryPath(options.directory);
    // The first file of the run's walk: the open directory's own, in listing order.
    std::optional<TreeWalk::Directory> first = TreeWalk(directory, false).next();
    // A first directory without waves gives an empty preview; later directories of the walk are
    // not tried.
    if (!first || first->listing.waveFiles.isEmpty())
        return preview;
    const DirectoryListing &listing = first->listing;
    preview.waveName = listing.waveFiles.first();
    const TemplateWords words = SplitCommandTemplate(options.commandTemplate);
    // The wave name is already set, so the caller can tell a failed template from a directory
    // without waves.
    if (!words.ok()) {
        preview.failure = words.error;
        return preview;
    }
    const std::optional<QString> listTitle = listTitleFor(options, directory, preview.waveName);
    const QByteArray mp3Directory = mp3DirectoryFor(directory, options.outputDirectory, directory);
    DirectoryNames names(mp3Directory, listing.waveFiles);
    const DirectoryNames::Decision name = names.claim(preview.waveName, listTitle);
    if (!name.ok()) {
        preview.failure = name.failure;
        return preview;
    }
    // Named as a dry run names it: the MP3 itself, not the temporary a run writes first.
    preview.commandLine = shellCommandLine(ExpandTemplateWords(
        words, waveTemplateValues(options, templateTags(options.commandTemplate), directory,
                                  preview.waveName, mp3Directory, name.mp3Name, listTitle)));
    return preview;
}
