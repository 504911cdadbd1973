/*
 * Tests QUILLogSet1, which appends events to a binary log file under a temporary root and can
 * forward them to a remote syslog server. The tests decode the file with little-endian helpers.
 * The header holds "QUIL" at offset 0, the oldest record's offset at 8 and the end of the newest
 * record at 12, and records start at 16. Each record carries a 16-bit length at 0, the level at 2,
 * the event code at 12 and its text from 24. When the file reaches its configured maximum, writing
 * wraps to 16 and the oldest offset moves forward. Header offsets that point outside the file make
 * it start afresh.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "qlib/error.h"
#include "quil/eventlog.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// Reads four bytes little-endian, from the highest byte down. For example, bytes 10 00 00 00 give
// 16. at() throws if the file is too short.
uint32_t U32(const std::string &bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(bytes.at(offset + static_cast<size_t>(i)));
    }
    return value;
}

uint16_t U16(const std::string &bytes, size_t offset) {
    // Little-endian: the first byte is the low one.
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(offset)) | static_cast<uint8_t>(bytes.at(offset + 1)) << 8);
}

class EventLog : public ::testing::Test {
protected:
    void SetUp() override {
        // The root entry matches the USERNAME set below.
        ASSERT_TRUE(WriteFile(dir_.Path("etc/passwd"), "root:x:0:0::/root:/bin/sh\n"));
        std::filesystem::create_directories(dir_.Path("var/log"));
    }
    void SetMax(int bytes) {
        // Sets only the system log's file and maximum size; the other kinds' settings are left
        // out.
        ASSERT_TRUE(WriteFile(dir_.Path("etc/quillog.conf"),
                              "syslogfile=\"/var/log/quilsys.log\"\nsyslogfilesize_MAX=\"" + std::to_string(bytes) + "\"\n"));
    }
    std::string Log() const { return ReadFile(dir_.Path("var/log/quilsys.log")); }

    TempDir dir_;
    ScopedEnv root_{"UPDATER_ROOT", dir_.path()};
    ScopedEnv user_{"USERNAME", "root"};
};

TEST_F(EventLog, TheFirstEventOfANewFileIsAtOffset16) {
    ASSERT_EQ(QUILLogSet1(QUIL_LOG_KIND_SYSTEM, QUIL_LOG_LEVEL_WARN, 0x11800602, "", "b", nullptr, "dd"), 0);
    const std::string log = Log();
    ASSERT_GE(log.size(), 16u);
    EXPECT_EQ(log.substr(0, 4), "QUIL");
    EXPECT_EQ(U32(log, 8), 16u);
    // 24 + "SYSTEM" + " " + "b" + "" + "dd"
    const uint16_t length = U16(log, 16);
    // The record length is 34 bytes: the 24-byte fixed part, "SYSTEM", a blank, "b", the empty
    // text and "dd". The pieces are joined without separators after the blank.
    EXPECT_EQ(length, 24 + 6 + 1 + 1 + 0 + 2);
    EXPECT_EQ(U32(log, 12), 16u + length);
    EXPECT_EQ(U16(log, 18), QUIL_LOG_LEVEL_WARN);
    EXPECT_EQ(U32(log, 16 + 12), 0x11800602u);
    EXPECT_EQ(log.substr(16 + 24, length - 24), "SYSTEM bdd");
    // A new log file is readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(dir_.Path("var/log/quilsys.log")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The settings file was made with every kind's defaults, each key once.
    EXPECT_EQ(ReadFile(dir_.Path("etc/quillog.conf")),
              "syslogfile=\"/var/log/quilsys.log\"\nsyslogfilesize_MAX=\"131072\"\n"
              "connlogfile=\"/var/log/quilconn.log\"\nconnlogfilesize_MAX=\"65536\"\n"
              "bkplogfile=\"/var/log/quilbackup.log\"\nbkplogfilesize_MAX=\"65536\"\n"
              "copylogfile=\"/var/log/quilcopy.log\"\ncopylogfilesize_MAX=\"65536\"\n"
              "netbkplogfile=\"/var/log/quilnetbkp.log\"\nnetbkplogfilesize_MAX=\"65536\"\n"
              "surlogfile=\"/var/log/quilsur.log\"\nsurlogfilesize_MAX=\"65536\"\n");
}

TEST_F(EventLog, AFullFileWrapsDroppingTheOldestRecords) {
    SetMax(200);
    // With a 200-byte maximum, three records fill offsets 16 to 166.
    const std::string text(20, 'x');   // records of 24 + 6 + 20 = 50 bytes
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(QUILLogSet1(1, 0, 1, text.c_str(), nullptr, nullptr, nullptr), 0);
    }
    std::string log = Log();
    // After three records the newest ends at 16 + 3*50 = 166.
    EXPECT_EQ(U32(log, 12), 166u);
    // A fourth record would end at 216, past 200, so it wraps to the start.
    ASSERT_EQ(QUILLogSet1(1, 0, 2, text.c_str(), nullptr, nullptr, nullptr), 0);
    log = Log();
    // A zero length written at the old end marks where reading must jump back to 16.
    EXPECT_EQ(U16(log, 166), 0u) << "wrap mark";
    EXPECT_EQ(U32(log, 12), 66u) << "the newest record starts at 16";
    EXPECT_EQ(U32(log, 16 + 12), 2u);
    // The oldest offset is now 116, the third record. The records that started at 16 and 66 are
    // gone.
    EXPECT_EQ(U32(log, 8), 116u) << "the two oldest records are gone";
    // Further events keep the file within its maximum.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(QUILLogSet1(1, 0, 3 + i, text.c_str(), nullptr, nullptr, nullptr), 0);
    }
    EXPECT_LE(Log().size(), 200u);
}

TEST_F(EventLog, OffsetsOutsideTheFileStartItAfresh) {
    std::string corrupt = "QUIL";
    // The oldest offset is 0x00FFFFFF, far past a 16-byte file, while the end offset is 16.
    corrupt += std::string(4, '\0') + std::string("\xff\xff\xff\x00", 4) + std::string("\x10\x00\x00\x00", 4);
    ASSERT_TRUE(WriteFile(dir_.Path("var/log/quilsys.log"), corrupt));
    ASSERT_EQ(QUILLogSet1(1, 0, 1, "a", nullptr, nullptr, nullptr), 0);
    const std::string log = Log();
    // The bad header is discarded: the new record is the only one, from 16 to 16 plus its length.
    EXPECT_EQ(U32(log, 8), 16u);
    EXPECT_EQ(U32(log, 12), 16u + U16(log, 16));
}

TEST_F(EventLog, KindFourAndUnknownKindsAreRefused) {
    EXPECT_EQ(QUILLogSet1(4, 0, 1, "a", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(QUILLogSet1(9, 0, 1, "a", nullptr, nullptr, nullptr), -1);
    // A refused kind must not even create the log file.
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("var/log/quilsys.log")));
}

TEST_F(EventLog, RemoteLoggingSendsTheEventTextToTheServer) {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back for
    // the settings file.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length), 0);
    ASSERT_TRUE(WriteFile(dir_.Path("etc/quilsyslog.conf"), "server_enable=\"yes\"\nserver_addr=\"127.0.0.1\"\nserver_port=\"" +
                                                                std::to_string(ntohs(address.sin_port)) + "\"\n"));

    ASSERT_EQ(QUILLogSet1(2, QUIL_LOG_LEVEL_WARN, static_cast<int>(QUIL_EVENT_GROUP_RENAMED), "administrators",
                          "administrators3", "", ""),
              0);
    pollfd ready{sock, POLLIN, 0};
    // The test waits up to five seconds for the datagram.
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    char message[1024] = {};
    ASSERT_GT(recv(sock, message, sizeof message - 1, 0), 0);
    // rfind with position 0 tests that the message starts with this text.
    EXPECT_EQ(std::string(message).rfind("<12>quillog: Group [administrators] was renamed to [administrators3]", 0), 0u)
        << message;

    // An event without a text cannot be forwarded: the event is kept, the
    // call reports the failure.
    EXPECT_EQ(QUILLogSet1(1, 0, 0x1234, "a", nullptr, nullptr, nullptr), -1);
    close(sock);
}

}  // namespace

namespace {

// An event log that can never be opened (a directory at its name) is tried
// once: the failure is logged and the event refused at once.
TEST_F(EventLog, ALogThatCannotBeOpenedIsTriedOnce) {
    SetMax(4096);
    // A directory at the log's path makes every open attempt fail.
    std::filesystem::create_directories(dir_.Path("var/log/quilsys.log"));
    EXPECT_EQ(QUILLogSet1(QUIL_LOG_KIND_SYSTEM, QUIL_LOG_LEVEL_WARN, 0x11800602, "", "b", nullptr, "dd"), -1);
    // The refusal records the open error.
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    const std::string messages = ReadFile(dir_.Path("var/log/messages"));
    EXPECT_NE(messages.find("count=1, errno=21/"), std::string::npos) << messages;
    // The absence of a second count shows that only one open attempt was made.
    EXPECT_EQ(messages.find("count=2,"), std::string::npos) << messages;
    EXPECT_NE(messages.find("quilsys.log open error while writing!"), std::string::npos) << messages;
}

}  // namespace
