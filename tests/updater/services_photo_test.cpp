// The thumbnail directories of the photo share opened up for all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

TEST_F(PhotoThumbnails, AMissingShareIsAFailureWithoutAMessage) {
    app_.Remove("/var/services/photo");
    EXPECT_EQ(UpdatePhotoEadirPrivilege(), -1);
    EXPECT_FALSE(app_.Exists("/var/log/messages") &&
                 app_.Read("/var/log/messages").find("UpdatePhotoEadirPrivilege") != std::string::npos);
}

}  // namespace
