// The thumbnail directories of the photo share opened up for all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "driver_fixture.h"
#include "updater/upgrade/services.h"

namespace {

using driver_test::Appliance;

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class PhotoThumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        app_.MakeDir("/volume1/photo");
        app_.MakeDir("/var/services");
        ASSERT_EQ(symlink(app_.Path("/volume1/photo").c_str(), app_.Path("/var/services/photo").c_str()), 0);
    }
    // A file of the share with its mode.
    void Put(const std::string &path, mode_t mode) const {
        app_.Write("/volume1/photo/" + path, "x");
        chmod(app_.Path("/volume1/photo/" + path).c_str(), mode);
    }
    std::string Share(const std::string &path) const { return app_.Path("/volume1/photo/" + path); }
    Appliance app_;
};

TEST_F(PhotoThumbnails, EveryThumbnailDirectoryAndWhatItHoldsIsOpenedUp) {
    Put("album/IMG.JPG", 0600);
    Put("album/@eaDir/IMG.JPG/THUMB_S.jpg", 0600);
    Put("album/sub/@eaDir/b.jpg", 0640);
    Put("outside.jpg", 0600);
    chmod(Share("album/@eaDir/IMG.JPG").c_str(), 0700);
    chmod(Share("album/@eaDir").c_str(), 02700);  // set-group-id stays, as with chmod 777
    ASSERT_EQ(symlink(Share("outside.jpg").c_str(), Share("album/@eaDir/link").c_str()), 0);

    EXPECT_EQ(UpdatePhotoEadirPrivilege(), 0);
    EXPECT_EQ(ModeOf(Share("album/@eaDir")), 02777u);
    EXPECT_EQ(ModeOf(Share("album/@eaDir/IMG.JPG")), 0777u);
    EXPECT_EQ(ModeOf(Share("album/@eaDir/IMG.JPG/THUMB_S.jpg")), 0777u);
    EXPECT_EQ(ModeOf(Share("album/sub/@eaDir/b.jpg")), 0777u);
    // The photos themselves and what a link inside leads to are left alone.
    EXPECT_EQ(ModeOf(Share("album/IMG.JPG")), 0600u);
    EXPECT_EQ(ModeOf(Share("album")), ModeOf(Share("album/sub")));
    EXPECT_EQ(ModeOf(Share("outside.jpg")), 0600u);
    EXPECT_TRUE(app_.Read("/var/log/messages").find("UpdatePhotoEadirPrivilege") != std::string::npos);
}

// What the step changes, entry by entry: everything in a thumbnail directory
// gets 0777 (a directory keeps its set-id bits, a file loses them, as with
// chmod 777), nothing else changes.
TEST_F(PhotoThumbnails, WhatTheStepChangesEntryByEntry) {
    enum Kind { kFile, kDir, kFifo };
    const struct {
        const char *path;
        Kind kind;
        mode_t before;
        mode_t after;
    } entries[] = {
        {"a", kDir, 0700, 0700},
        {"a/@eaDir", kDir, 02750, 02777},
        {"a/@eaDir/set-id", kFile, 06755, 0777},
        {"a/@eaDir/IMG.JPG", kDir, 04700, 04777},
        {"a/@eaDir/IMG.JPG/THUMB_M.jpg", kFile, 0600, 0777},
        {"a/@eaDir/pipe", kFifo, 0600, 0777},
        {"a/@eaDir/@eaDir", kDir, 0700, 0777},
        {"a/b/c/@eaDir", kDir, 0700, 0777},
        {"a/b/c/@eaDir/t.jpg", kFile, 0640, 0777},
        {"a/b/c/photo.jpg", kFile, 0640, 0640},
        {"a/@eaDir.old", kDir, 0700, 0700},
        {"a/@eaDir.old/t.jpg", kFile, 0600, 0600},
        {"a/plain/@eaDir", kFile, 0600, 0600},  // a file of that name is no thumbnail directory
        {"a/pipe", kFifo, 0600, 0600},
    };
    for (const auto &entry : entries) {
        const std::string path = Share(entry.path);
        if (entry.kind == kDir) {
            std::filesystem::create_directories(path);
        } else if (entry.kind == kFifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << entry.path;
        } else {
            app_.Write("/volume1/photo/" + std::string(entry.path), "x");
        }
    }
    for (const auto &entry : entries) {
        ASSERT_EQ(chmod(Share(entry.path).c_str(), entry.before), 0) << entry.path;
    }
    EXPECT_EQ(UpdatePhotoEadirPrivilege(), 0);
    for (const auto &entry : entries) {
        EXPECT_EQ(ModeOf(Share(entry.path)), entry.after) << entry.path;
    }
}

// A file of the system with a second name in a thumbnail directory (a hard
// link that a share user made) keeps its mode.
TEST_F(PhotoThumbnails, AFileWithASecondNameOutsideIsLeftAlone) {
    app_.Write("/etc/shadow", "root:*:1::::::\n");
    ASSERT_EQ(chmod(app_.Path("/etc/shadow").c_str(), 0600), 0);
    Put("a/@eaDir/thumb.jpg", 0600);
    ASSERT_EQ(link(app_.Path("/etc/shadow").c_str(), Share("a/@eaDir/shadow").c_str()), 0);
    EXPECT_EQ(UpdatePhotoEadirPrivilege(), 0);
    EXPECT_EQ(ModeOf(Share("a/@eaDir/thumb.jpg")), 0777u);
    EXPECT_EQ(ModeOf(app_.Path("/etc/shadow")), 0600u);
}

// A share user keeps swapping a thumbnail, a directory of thumbnails and the
// thumbnail directory itself with links to the system's files while the step
// runs again and again: the system's files keep their modes. The user's
// directories hold files named as the system's, so that a change made by
// name after a swap would land on the system's file.
TEST_F(PhotoThumbnails, LinksSwappedInWhileTheStepRunsNeverReachTheSystem) {
    constexpr int kRuns = 100;
    constexpr int kThumbnails = 30;
    app_.Write("/etc/private/shadow", "root:*:1::::::\n");
    ASSERT_EQ(chmod(app_.Path("/etc/private/shadow").c_str(), 0600), 0);
    ASSERT_EQ(chmod(app_.Path("/etc/private").c_str(), 0700), 0);
    for (int i = 0; i < kThumbnails; ++i) {
        Put("a/@eaDir/IMG.JPG/THUMB_" + std::to_string(i) + ".jpg", 0600);
    }
    Put("a/@eaDir/IMG.JPG/shadow", 0600);
    Put("a/@eaDir/thumb.jpg", 0600);
    Put("b/@eaDir/shadow", 0600);
    const struct {
        std::string real;
        std::string swap;
        std::string target;
    } swaps[] = {
        {Share("a/@eaDir/thumb.jpg"), Share("a/@eaDir/thumb.swap"), app_.Path("/etc/private/shadow")},
        {Share("a/@eaDir/IMG.JPG"), Share("a/@eaDir/IMG.swap"), app_.Path("/etc/private")},
        {Share("b/@eaDir"), Share("b/@eaDir.swap"), app_.Path("/etc/private")},
    };
    for (const auto &swap : swaps) {
        ASSERT_EQ(symlink(swap.target.c_str(), swap.swap.c_str()), 0);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread user([&] {
        while (!stop) {
            for (const auto &swap : swaps) {
                renameat2(AT_FDCWD, swap.real.c_str(), AT_FDCWD, swap.swap.c_str(), RENAME_EXCHANGE);
            }
            ++rounds;
        }
    });
    int runs = 0;
    for (; runs < kRuns || rounds < kRuns; ++runs) {
        EXPECT_EQ(UpdatePhotoEadirPrivilege(), 0);
        EXPECT_EQ(ModeOf(app_.Path("/etc/private")), 0700u);
        EXPECT_EQ(ModeOf(app_.Path("/etc/private/shadow")), 0600u);
        if (HasFailure()) {
            break;
        }
    }
    stop = true;
    user.join();
    EXPECT_GE(runs, kRuns);
}

TEST_F(PhotoThumbnails, AMissingShareIsAFailureWithoutAMessage) {
    app_.Remove("/var/services/photo");
    EXPECT_EQ(UpdatePhotoEadirPrivilege(), -1);
    EXPECT_FALSE(app_.Exists("/var/log/messages") &&
                 app_.Read("/var/log/messages").find("UpdatePhotoEadirPrivilege") != std::string::npos);
}

}  // namespace
