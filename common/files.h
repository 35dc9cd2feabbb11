#pragma once
// Whole files in and out, the same way for every file the program keeps: the settings
// file, the report page, the saved copy of it and the workbook.
//
// Reading takes only a regular file, or a link that the user running the program owns and
// that points to a regular file: in a shared folder (/tmp, a project folder) anybody can
// plant a link under a fixed name, and following it would hand the program somebody
// else's file, or a FIFO or a device that never ends. Nothing is opened before it is known
// to be a regular file, so a FIFO or a device never blocks and is never read.
//
// Writing puts the new content into a file of its own beside the old one, flushes it to
// the disk and renames it over the old one, so a failure or a kill at any moment leaves
// either the old file or the new one, whole.

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tessaly {

// What a failed system call's error number means, in words ("Permission denied").
std::string errnoText(int error);

// The folder for temporary files: $TMPDIR when set and not empty, else /tmp, without a
// trailing slash.
std::string temporaryRoot();

// Makes a new folder in root that only this user can enter, named prefix followed by six
// random characters, and returns its path; the error number when none could be made.
// Nobody else can put a file of a name in it in the program's way.
std::string makePrivateFolder(const std::string& root, const std::string& prefix, int* error);

enum class ReadStatus
{
    Read,    // the content is in bytes
    Missing, // there is no file of that name (nor its folder)
    Refused  // reason says why, in words
};

struct FileContent
{
    ReadStatus status = ReadStatus::Missing;
    std::string bytes;
    std::string reason;
    uid_t owner = 0; // of the file read, when status is Read
};

// Reads the whole file if it holds at most limit bytes; a larger one is refused unread.
FileContent readWholeFile(const std::string& path, std::size_t limit);

enum class LinkRule
{
    // A link standing at the name is replaced by the new file, as any rename replaces it;
    // nothing is ever written through it. For files the user names or the program
    // replaces anew every time (reports, saved copies, workbooks).
    ReplaceLink,
    // A file that the program edits (tessaly.ini): a link that the user owns and that
    // points to a regular file in the link's own folder (or below it) keeps being a link,
    // and its target gets the new content. Any other link is refused: the program never
    // writes outside that folder through a link it did not make.
    FollowOwnLink,
};

// Replaces the file with exactly these bytes. The replaced file keeps its mode (and, for
// root, its owner). A file that the user may not write is refused, never replaced, and
// so is anything but a regular file. When the folder does not let a new file be made but
// the file itself may be written, the file is written in place instead.
// false and *reason (the cause in words, without the file's name) when nothing was
// replaced; the old file is then as it was.
bool replaceWholeFile(const std::string& path, std::string_view content, LinkRule rule,
                      std::string* reason);

// replaceWholeFile under LinkRule::ReplaceLink for a file that another program reads while
// it is replaced (a metrics file that a collector publishes): only ever by a rename, so a
// reader sees the old file or the new one, whole, never written in place; the new file gets
// exactly `mode`, whatever the umask.
bool replaceWholeFileByRename(const std::string& path, std::string_view content, mode_t mode,
                              std::string* reason);

// Whether replaceWholeFileByRename would find the place writable now (the folder itself
// must take a new file). false and *reason when not.
bool canReplaceWholeFileByRename(const std::string& path, std::string* reason);

// Whether replaceWholeFile would find the place writable now: the file may be replaced, or
// a new one made in its folder. For checking every output before long work begins; the
// write itself checks again. false and *reason (as replaceWholeFile's) when not.
bool canReplaceWholeFile(const std::string& path, LinkRule rule, std::string* reason);

// Removes what saves of this file that were killed midway left beside it: files of ours
// (owned by this user, regular, never a link) under the exact name of its temporaries,
// that no save holds (a save locks its temporary while it lasts) and that were last
// written a while before now. Looks where replaceWholeFile would put its temporary
// under the rule. Gives the number removed.
std::size_t removeStaleTemporaries(const std::string& path, LinkRule rule);

// replaceWholeFile for a report page or a saved copy (LinkRule::ReplaceLink); *error names
// the file: Could not write the file "<path>": <reason>.
bool writeReportFile(const std::string& path, std::string_view content, std::string* error);

// The size as people read it: "1 MiB", "512 KiB", "1000 bytes".
std::string sizeText(std::size_t bytes);

} // namespace tessaly
