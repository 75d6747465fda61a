#pragma once
// Files that must survive a crash or a power cut: a write never leaves a
// half-written file behind, and what was written is on the disk before the
// call returns. Failures throw std::filesystem::filesystem_error (with errno).
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace sh::files {

struct WriteOptions {
    // Mode 0600: the file holds secrets (card keys) that other local users must not read.
    bool owner_only = false;
    // Where the new content is staged; empty means a name of this write alone
    // ("<target>.<pid>-<n>.tmp"), so two writers of one file never share a
    // temporary file. It must lie in the target's folder, or the rename would
    // not be atomic.
    std::filesystem::path temp;
};

// Writes `data` into the temporary file (created or emptied), flushes and
// fsyncs it, renames it over `target` and fsyncs the folder. A reader sees the
// old content or the new, never a part. After a failure the target is
// unchanged and a temporary file of this write's own name is removed (a
// caller's `temp` stays, as it was named by the caller).
void write_atomic(const std::filesystem::path& target, std::string_view data, const WriteOptions& options = {});
// The same for a content given in pieces, written one after the other (a
// large unchanged part need not be copied next to the changed ones first).
void write_atomic(const std::filesystem::path& target, std::span<const std::string_view> data,
                  const WriteOptions& options = {});

// Removes from `dir` the temporary files of writes that never finished
// ("<target>.<pid>-<n>.tmp", see WriteOptions) whose writer is gone: no
// process has that id, or the one that has it started after the file was
// last written (the id was given again). A process killed during a save
// leaves its copy behind, and a card file's copy holds plain keys. A file of
// a live writer is never touched. Returns how many were removed; a folder
// or file that cannot be listed or removed is skipped.
size_t remove_stale_temps(const std::filesystem::path& dir);
// The same, once per folder in this process: for the first hold of a store
// (the stock's or the delivery record's file lock): the copies left before
// this process began go; one this process leaves after a failed write is
// removed by that write itself. Never throws.
void remove_stale_temps_once(const std::filesystem::path& dir);

// Creates `dir` and its missing parents (an existing folder is no error). With
// `owner_only` the last level, when this call creates it, gets mode 0700; the
// parents get the usual mode, since they may hold other people's files.
void ensure_directory(const std::filesystem::path& dir, bool owner_only = false);

// Makes a rename or a delete in `dir` durable.
void sync_directory(const std::filesystem::path& dir);

// Deletes a file and makes the deletion durable; false when nothing was there.
bool remove_durable(const std::filesystem::path& file);

// Renames a file that cannot be read to "<name>.corrupt-<epoch seconds>" (with
// "-2", "-3", ... when that name is taken) in the same folder, so that its
// bytes survive for a person to inspect before anything is saved in its
// place. Returns the new path.
std::filesystem::path set_aside_corrupt(const std::filesystem::path& file);

// The whole content of a file; throws filesystem_error when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// The host's text of an OS error: "[Errno 13] Permission denied: '/path'".
std::string os_error_text(const std::filesystem::filesystem_error& e);

}  // namespace sh::files
