// Pieces shared by the operations on shared places (platform/shared.h).
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/shared.h"

namespace platform::shared {

// How often a name that changes under an operation is looked at again.
inline constexpr int kAttempts = 4;

// Mode bits that let a directory's group or others change what it holds.
inline constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// The components of a relative path; empty when the path is empty, absolute,
// or holds "." or "..", which would lead out of the shared directory.
std::vector<std::string> Components(std::string_view name);

// Is this a directory that the program can trust: a real directory of its
// user (or root's) that neither group nor others can write?
bool IsOwnDirectory(const struct stat &st);

// Is this a file the program can take: a regular file of its user (or
// root's) with one link (with anyOwner, of any user)?
bool IsOwnFile(const struct stat &st, bool anyOwner);

// What a planted object is, for a sentence: "a symbolic link", "a file of
// user 65534", "a directory that others can write", ...
std::string Describe(const struct stat &st, bool anyOwner = false);

// Removes the planted object `name` of the directory dirFd, whose status is
// st: a directory only when it is empty. 0, or the errno of the failure.
int RemovePlanted(int dirFd, const std::string &name, const struct stat &st);

// Fails with `error` in errno and `sentence` in *why; returns an invalid
// descriptor.
qlib::UniqueFd Fail(int error, std::string *why, std::string sentence);

// The place's name in sentences: the shown directory and the name joined.
std::string Shown(std::string_view dir, std::string_view name);

// Handles the planted object at `name` (status st, shown as `shown`) as the
// call asked: 0 when it was removed (logged), or the errno of the refusal
// with *why set.
int HandlePlanted(int dirFd, const std::string &name, const struct stat &st, Planted planted, bool anyOwner,
                  const std::string &shown, std::string *why);

// OpenSharedAt, with the shared directory's name for the sentences.
qlib::UniqueFd OpenIn(int dirFd, std::string_view shownDir, std::string_view name, const SharedOpen &how,
                      std::string *why);

// MakeSharedDirectoryAt, with the shared directory's name for the sentences.
qlib::UniqueFd MakeDirectoryIn(int dirFd, std::string_view shownDir, std::string_view name, mode_t mode,
                               Planted planted, std::string *why);

}  // namespace platform::shared
