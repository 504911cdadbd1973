/*
 * Tests the section functions for text files split by bracketed header lines. They recognise a
 * header and its name, read one section into a hash or one value into a buffer or string, and list
 * header names. They also write sections by adding, replacing, renaming, removing, batch setting
 * or setting one value. Failures return -1 and leave a code for QLIBCErrGet, while setters given
 * an absent section return 0 with QLIB_ERR_NOT_FOUND. Writing tests compare content and, through
 * the inode, check that a file with nothing to change is not replaced. The batch SetSections is
 * checked against the one-section calls applied in the same order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "qlib/key_value.h"
#include "qlib/list.h"
#include "core/file/file_test_support.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

using file_test::InodeOf;
using Section = file_test::KeyHash;

// Key and value behind a tab, with no quoting, used by most writing tests.
constexpr const char *kTabbed = "\t%s=%s\n";

// ---------------------------------------------------------------- headers

TEST(SectionHeader, RecognisesHeadersAndNames) {
    // header is the expected result of QLIBCFileIsSectionLine, and names_global the expected
    // result of QLIBCFileMatchSection with "global".
    struct Case {
        const char *line;
        int header;
        int names_global;
    };
    // A header starts with '[' at the first column and may have only whitespace (space, tab, \r,
    // \v, \f) after its closing ']'. The name must match exactly, so "[ global]" and "[Global]"
    // are headers that do not name global. "[glob]al]" and "[]" also count as headers.
    const Case cases[] = {
        {"[global]\n", 1, 1},  {"[global] \t\r\n", 1, 1}, {"[global]\v\f", 1, 1}, {"[ global]\n", 1, 0},
        {"[Global]\n", 1, 0},  {"[global] x\n", 0, 0},    {" [global]\n", 0, 0},  {"[global\n", 0, 0},
        {"global]\n", 0, 0},   {"[]\n", 1, 0},            {"[\n", 0, 0},          {"[glob]al]\n", 1, 0},
        {"[globalx]\n", 1, 0}, {"", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // size counts the terminating NUL; for "[global]\n" that is 9 + 1 = 10.
        const int size = static_cast<int>(std::strlen(c.line)) + 1;
        EXPECT_EQ(QLIBCFileIsSectionLine(c.line, size), c.header);
        EXPECT_EQ(QLIBCFileMatchSection(c.line, size, "global"), c.names_global);
    }
    // Only cbLine bytes of the line count.
    EXPECT_EQ(QLIBCFileIsSectionLine("[a]tail", 3), 1);
    EXPECT_EQ(QLIBCFileMatchSection("[a]tail", 3, "a"), 1);
    // A null line is a bad argument and returns -1, not 0.
    EXPECT_EQ(QLIBCFileMatchSection(nullptr, 3, "a"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QLIBCFileMatchSection("[a]", 3, nullptr), -1);
}

// ---------------------------------------------------------------- reading

constexpr const char *kShares =
    "k=before any section\n"
    "[public]\n"
    "\tpath = \"/share/Public\"\n"
    "\n"
    "\tno equals sign\n"
    "\t=no key\n"
    "#comment=kept as a key\n"
    "\tempty=\n"
    "[other] \n"
    "\tpath=/share/Other\n"
    "[public]\n"
    "\tsecond=occurrence\n";

// Only the first [public] block is read. Lines without '=' or with an empty key are skipped,
// spaces and quotes around the value are stripped, and "#comment" counts as a key. The return is
// the hash's size afterwards: the preset plus path, #comment and empty make 4.
TEST(SectionRead, ReadsTheFirstOccurrenceOfTheSection) {
    TempDir dir;
    const std::string file = dir.Path("shares.conf");
    WriteFile(file, kShares);
    Section section({{"preset", "1"}});
    EXPECT_EQ(QLIBCFileGetSection(file.c_str(), "public", section.address()), 4);
    EXPECT_EQ(section.Get("path"), "/share/Public");
    EXPECT_EQ(section.Get("#comment"), "kept as a key");
    EXPECT_EQ(section.Get("empty"), "");
    EXPECT_EQ(section.Get("preset"), "1");
    EXPECT_EQ(section.Get("second"), "<absent>");
    EXPECT_EQ(section.Get("k"), "<absent>");

    Section other;
    EXPECT_EQ(QLIBCFileGetSection(file.c_str(), "other", other.address()), 1);
    EXPECT_EQ(other.Get("path"), "/share/Other");
}

// An absent section, or a name that differs only in case, leaves the hash unchanged and returns
// its size, 1. Only a missing file or a null name give -1.
TEST(SectionRead, AbsentSectionLeavesTheHashAndMissingFileFails) {
    TempDir dir;
    const std::string file = dir.Path("shares.conf");
    WriteFile(file, kShares);
    Section section({{"preset", "1"}});
    EXPECT_EQ(QLIBCFileGetSection(file.c_str(), "absent", section.address()), 1);
    EXPECT_EQ(QLIBCFileGetSection(file.c_str(), "Public", section.address()), 1);
    EXPECT_EQ(QLIBCFileGetSection(dir.Path("missing").c_str(), "public", section.address()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    EXPECT_EQ(QLIBCFileGetSection(file.c_str(), nullptr, section.address()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

// The size passed includes the NUL, so a size of 4 keeps "012". An absent section, an empty one
// and one without any key=value line all give QLIB_ERR_SECTION_EMPTY. A present section lacking
// the key gives QLIB_ERR_NOT_FOUND.
TEST(SectionRead, ValueReaderCutsToTheBufferAndReportsWhatIsMissing) {
    TempDir dir;
    const std::string file = dir.Path("shares.conf");
    WriteFile(file, "[s]\n\tten=0123456789\n[empty]\n[novalues]\n\tbare\n");
    char value[16] = {};
    EXPECT_EQ(QLIBCFileGetSectionValue(file.c_str(), "s", "ten", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "0123456789");
    EXPECT_EQ(QLIBCFileGetSectionValue(file.c_str(), "s", "ten", value, 4), 0);
    EXPECT_STREQ(value, "012");
    struct Case {
        const char *section;
        const char *key;
        int code;
    };
    const Case cases[] = {
        {"absent", "ten", QLIB_ERR_SECTION_EMPTY},
        {"empty", "ten", QLIB_ERR_SECTION_EMPTY},
        {"novalues", "bare", QLIB_ERR_SECTION_EMPTY},
        {"s", "absent", QLIB_ERR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(QLIBCFileGetSectionValue(file.c_str(), c.section, c.key, value, sizeof(value)), -1);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
}

// The C++ reader of a section value: the whole value however long, and an
// absent value told from a file that cannot be read.
TEST(SectionRead, TheValueReaderReadsTheWholeValueAndTellsWhatIsMissing) {
    TempDir dir;
    // Paths such as "/shares.conf" are resolved under UPDATER_ROOT, here the temporary directory.
    const ScopedEnv root("UPDATER_ROOT", dir.path());
    // 5000 characters, so a reader that cut the value to a small buffer would fail the equality
    // below.
    const std::string longValue(5000, 'v');
    WriteFile(dir.Path("shares.conf"), "[s]\n\tlong=" + longValue + "\n\tten=0123456789\n[empty]\n");
    const qlib::KeyRead whole = qlib::ReadSectionValue("/shares.conf", "s", "long");
    ASSERT_TRUE(whole.found());
    EXPECT_EQ(whole.value(), longValue);
    EXPECT_EQ(qlib::ReadSectionValue("/shares.conf", "s", "ten").value(), "0123456789");
    struct Case {
        const char *file;
        const char *section;
        const char *key;
        qlib::KeyRead::Status status;
        int code;
    };
    // A missing file is kUnreadable, while an absent section or key is kAbsent. Each still leaves
    // the C error code, as the buffer reader does.
    const Case cases[] = {
        {"/shares.conf", "absent", "ten", qlib::KeyRead::Status::kAbsent, QLIB_ERR_SECTION_EMPTY},
        {"/shares.conf", "empty", "ten", qlib::KeyRead::Status::kAbsent, QLIB_ERR_SECTION_EMPTY},
        {"/shares.conf", "s", "absent", qlib::KeyRead::Status::kAbsent, QLIB_ERR_NOT_FOUND},
        {"/missing.conf", "s", "ten", qlib::KeyRead::Status::kUnreadable, QLIB_ERR_OPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.section + " " + c.key);
        EXPECT_EQ(qlib::ReadSectionValue(c.file, c.section, c.key).status(), c.status);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
}

TEST(SectionRead, ValueReaderChecksEveryArgument) {
    // A missing file, so a call that got past the argument checks would report QLIB_ERR_OPEN
    // rather than QLIB_ERR_BAD_ARGUMENT.
    const std::string file = "/nonexistent";
    char value[8];
    struct Case {
        const char *file;
        const char *section;
        const char *key;
        char *value;
        int size;
    };
    const Case cases[] = {
        {nullptr, "s", "k", value, 8},      {file.c_str(), nullptr, "k", value, 8},
        {file.c_str(), "s", nullptr, value, 8}, {file.c_str(), "s", "k", nullptr, 8},
        {file.c_str(), "s", "k", value, 0},
    };
    for (const Case &c : cases) {
        // The error is cleared before each call so the check sees only what that call set,
        // including the recorded location "file_get_section_value".
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(QLIBCFileGetSectionValue(c.file, c.section, c.key, c.value, c.size), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
        EXPECT_STREQ(QLIBCErrGetFile(), "file_get_section_value");
    }
}

// Names are taken as written between the brackets, inner spaces included. "[x] y" is not a header,
// and a repeated [a] is listed twice, so the count is 4.
TEST(SectionRead, EnumeratesHeaderNamesInFileOrder) {
    TempDir dir;
    const std::string file = dir.Path("shares.conf");
    WriteFile(file, "[a]\n\tk=v\n[ spaced ]  \n[x] y\n[b]\n[a]\n");
    QLIBSZLIST *list = QLIBCSzListAlloc(512);
    ASSERT_EQ(QLIBCFileEnumSection(file.c_str(), &list), 4);
    std::vector<std::string> names;
    for (int i = 0; i < list->nItem; ++i) {
        names.emplace_back(QLIBCSzListGet(list, i));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", " spaced ", "b", "a"}));

    // A header name of 1100 characters makes the whole enumeration fail with -1.
    WriteFile(file, "[a]\n[" + std::string(1100, 'n') + "]\n");
    EXPECT_EQ(QLIBCFileEnumSection(file.c_str(), &list), -1);
    EXPECT_EQ(QLIBCFileEnumSection(dir.Path("missing").c_str(), &list), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    QLIBCSzListFree(list);
}

// ---------------------------------------------------------------- writing

TEST(SectionWrite, Hash2FileWritesHeaderAndEntriesInSlotOrder) {
    // Render writes the entries in the hash's own slot order, so the expected text does not depend
    // on the order they were inserted.
    Section section({{"zeta", "1"}, {"alpha", "2"}, {"mid", "3"}, {"b", "4"}});
    struct Case {
        const char *name;
        QLIBSZHASH *hash;
        const char *format;
        std::string expected;
    };
    // A null format falls back to "%s=%s\n", a null name writes no header, and a null hash writes
    // only the header.
    const Case cases[] = {
        {"s", section.get(), kTabbed, "[s]\n" + section.Render(kTabbed)},
        {"s", section.get(), nullptr, "[s]\n" + section.Render("%s=%s\n")},
        {nullptr, section.get(), "%s=\"%s\"\n", section.Render("%s=\"%s\"\n")},
        {"only", nullptr, nullptr, "[only]\n"},
    };
    for (const Case &c : cases) {
        char *text = nullptr;
        size_t size = 0;
        FILE *fp = open_memstream(&text, &size);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(QLIBCFileHash2File(fp, c.name, c.hash, c.format), 0);
        std::fclose(fp);
        EXPECT_EQ(std::string(text, size), c.expected);
        std::free(text);
    }
}

TEST(SectionWrite, Hash2FileRejectsBadFormatsAndReportsWriteFailures) {
    TempDir dir;
    Section section({{"k", "v"}});
    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    // The format "%s %s\n" is refused as a bad argument, and so is a null stream.
    EXPECT_EQ(QLIBCFileHash2File(fp, "s", section.get(), "%s %s\n"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QLIBCFileHash2File(nullptr, "s", section.get(), nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    std::fclose(fp);
    WriteFile(dir.Path("readonly"), "");
    // A stream opened read-only makes the write itself fail, which is reported as QLIB_ERR_WRITE.
    fp = std::fopen(dir.Path("readonly").c_str(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(QLIBCFileHash2File(fp, "s", section.get(), nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_WRITE);
    std::fclose(fp);
}

TEST(SectionWrite, AddsAtTheEndOnANewLine) {
    Section section({{"k", "v"}});
    struct Case {
        const char *before;  // nullptr: the file does not exist
        std::string after;
    };
    // A missing or empty file gets a blank line before the new header. A last line without a
    // newline gets one added before the header.
    const Case cases[] = {
        {nullptr, "\n[new]\n\tk=v\n"},
        {"", "\n[new]\n\tk=v\n"},
        {"[a]\n\tx=1\n", "[a]\n\tx=1\n[new]\n\tk=v\n"},
        {"[a]\n\tx=1", "[a]\n\tx=1\n[new]\n\tk=v\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before != nullptr ? c.before : "(missing)");
        TempDir dir;
        const std::string file = dir.Path("conf");
        if (c.before != nullptr) {
            WriteFile(file, c.before);
        }
        EXPECT_EQ(QLIBCFileAddSection(file.c_str(), "new", section.get(), kTabbed), 1);
        EXPECT_EQ(ReadFile(file), c.after);
    }
}

TEST(SectionWrite, AddingAnExistingSectionWritesNothing) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    // The existing header has trailing spaces, which still match "new".
    WriteFile(file, "[a]\n\tx=1\n[new]   \n");
    const ino_t before = InodeOf(file);
    Section section({{"k", "v"}});
    // An existing section gives 0, and the unchanged inode shows the file was not replaced.
    EXPECT_EQ(QLIBCFileAddSection(file.c_str(), "new", section.get(), kTabbed), 0);
    EXPECT_EQ(ReadFile(file), "[a]\n\tx=1\n[new]   \n");
    EXPECT_EQ(InodeOf(file), before);
    EXPECT_EQ(QLIBCFileAddSection(file.c_str(), "new", nullptr, kTabbed), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(SectionWrite, ReplacesEveryOccurrenceKeepingCommentsAndOtherLines) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file,
              "preamble=1\n"
              "[s]\n"
              "\told=1\n"
              "# note\n"
              ";other note\n"
              "\told2=2\n"
              "[t]\n"
              "\tkeep=1\n"
              "[s]\n"
              "\told=3\n");
    Section section({{"new", "x"}});
    const std::string body = "[s]\n\tnew=x\n";
    EXPECT_EQ(QLIBCFileSetSection(file.c_str(), "s", nullptr, section.get(), kTabbed), 1);
    // Every [s] block becomes the header plus the new entries. Lines starting with # or ; inside
    // an old block are kept after the new entries, and the block's other lines are dropped.
    EXPECT_EQ(ReadFile(file), "preamble=1\n" + body + "# note\n;other note\n[t]\n\tkeep=1\n" + body);
}

// Many sections in one rewrite end as the one-section setter called for each
// in order leaves the file; absent sections are passed over.
TEST(SectionWrite, ManySectionsInOneRewriteEndAsOneByOne) {
    const std::string text =
        "preamble=1\n[s]\n\told=1\n# note\n[t]\n\tkeep=1\n[u]\n\tk=1\n[s]\n\told=3\n";
    Section s1({{"new", "x"}});
    Section s2({{"new", "y"}});
    Section u({{"k", "2"}, {"j", "3"}});
    Section absent({{"k", "v"}});
    TempDir dir;
    const std::string batch = dir.Path("batch");
    const std::string single = dir.Path("single");
    WriteFile(batch, text);
    WriteFile(single, text);
    const std::vector<std::pair<const char *, Section *>> changes = {
        {"s", &s1}, {"u", &u}, {"absent", &absent}, {"s", &s2}};
    std::vector<qlib::SectionContent> contents;
    for (const auto &[name, section] : changes) {
        contents.push_back({name, section->get()});
        QLIBCFileSetSection(single.c_str(), name, nullptr, section->get(), kTabbed);
    }
    // Returns 2, for s and u: absent is not counted, and s counts once though it is given twice.
    EXPECT_EQ(qlib::SetSections(batch, contents, kTabbed), 2);
    EXPECT_EQ(ReadFile(batch), ReadFile(single));
    const std::string result = ReadFile(batch);
    EXPECT_EQ(result.rfind("preamble=1\n[s]\n\tnew=y\n# note\n[t]\n\tkeep=1\n[u]\n", 0), 0u) << result;
    EXPECT_TRUE(result.ends_with("[s]\n\tnew=y\n")) << result;
    EXPECT_NE(result.find("\tk=2\n"), std::string::npos);
    EXPECT_NE(result.find("\tj=3\n"), std::string::npos);
    EXPECT_EQ(result.find("old="), std::string::npos);

    // When nothing matches, the result is 0 with QLIB_ERR_NOT_FOUND and the file is not replaced.
    // A missing file gives -1.
    const ino_t before = InodeOf(batch);
    EXPECT_EQ(qlib::SetSections(batch, {{"absent", absent.get()}}, kTabbed), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(InodeOf(batch), before);
    EXPECT_EQ(qlib::SetSections(dir.Path("missing"), {{"s", s1.get()}}, kTabbed), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
}

// Appending the absent sections: the file ends as the setter for the sections
// it has and the adder for the others leave it, one after the other.
TEST(SectionWrite, ManySectionsSetOrAppendedInOneRewriteEndAsOneByOne) {
    Section a({{"k", "1"}});
    Section b({{"k", "2"}});
    Section c({{"k", "3"}});
    const std::vector<std::pair<const char *, Section *>> changes = {
        {"new", &a}, {"s", &b}, {"new", &c}, {"other", &a}};
    // The starting texts are empty, a last line without a newline, and text before the first
    // section.
    for (const std::string &text : {std::string(), std::string("[s]\n\told=1"), std::string("x=1\n[s]\n\told=1\n")}) {
        SCOPED_TRACE(text);
        TempDir dir;
        const std::string batch = dir.Path("batch");
        const std::string single = dir.Path("single");
        WriteFile(batch, text);
        WriteFile(single, text);
        std::vector<qlib::SectionContent> contents;
        for (const auto &[name, section] : changes) {
            contents.push_back({name, section->get()});
            // The reference file gets the setter and, only when the setter returns 0 for an absent
            // section, the adder, one change at a time.
            if (QLIBCFileSetSection(single.c_str(), name, nullptr, section->get(), kTabbed) == 0) {
                ASSERT_EQ(QLIBCFileAddSection(single.c_str(), name, section->get(), kTabbed), 1);
            }
        }
        // With kAppend, absent sections are appended. The result is 3, for the distinct sections
        // new, s and other.
        EXPECT_EQ(qlib::SetSections(batch, contents, kTabbed, qlib::AbsentSection::kAppend), 3);
        EXPECT_EQ(ReadFile(batch), ReadFile(single));
    }
    TempDir dir;
    // With kAppend a missing file is created, and it must end as the adder would have made it.
    EXPECT_EQ(qlib::SetSections(dir.Path("made"), {{"s", a.get()}}, kTabbed, qlib::AbsentSection::kAppend), 1);
    ASSERT_EQ(QLIBCFileAddSection(dir.Path("added").c_str(), "s", a.get(), kTabbed), 1);
    EXPECT_EQ(ReadFile(dir.Path("made")), ReadFile(dir.Path("added")));
}

TEST(SectionWrite, RenamesThroughTheSetter) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "[old]\n\tk=1\n[t]\n\tkeep=1\n");
    Section section({{"k", "2"}});
    // The fourth argument replaces the header's name. The entries use the given format, so k="2"
    // has no tab.
    EXPECT_EQ(QLIBCFileSetSection(file.c_str(), "old", "renamed", section.get(), "%s=\"%s\"\n"), 1);
    EXPECT_EQ(ReadFile(file), "[renamed]\nk=\"2\"\n[t]\n\tkeep=1\n");
}

TEST(SectionWrite, RemovesHeaderAndBody) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "[a]\n\tx=1\n[s]\n\tk=1\n#c\n[b]\n\ty=2\n");
    // "#c" stays although it lies inside [s]; the header and k=1 go.
    EXPECT_EQ(QLIBCFileRemoveSection(file.c_str(), "s"), 1);
    EXPECT_EQ(ReadFile(file), "[a]\n\tx=1\n#c\n[b]\n\ty=2\n");
}

TEST(SectionWrite, AbsentSectionLeavesTheFileAlone) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "[a]\n\tx=1\n");
    const ino_t before = InodeOf(file);
    Section section({{"k", "v"}});
    // Both the setter and the remover return 0 with QLIB_ERR_NOT_FOUND for an absent section, and
    // the file keeps its inode.
    EXPECT_EQ(QLIBCFileSetSection(file.c_str(), "s", nullptr, section.get(), kTabbed), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(QLIBCFileRemoveSection(file.c_str(), "s"), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(ReadFile(file), "[a]\n\tx=1\n");
    EXPECT_EQ(InodeOf(file), before);
    EXPECT_EQ(QLIBCFileSetSection(file.c_str(), "a", nullptr, nullptr, kTabbed), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QLIBCFileRemoveSection(dir.Path("missing").c_str(), "a"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
}

TEST(SectionWrite, SetsOneValueOfAnExistingSection) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "[s]\n\tk=1\n[empty]\n[t]\n\tkeep=1\n");
    // Success here is 0, not 1. The new key joins the section's hash, and the block is rewritten
    // in slot order, as Render shows.
    EXPECT_EQ(QLIBCFileSetSectionValue(file.c_str(), "s", "added", "two words", kTabbed), 0);
    Section expected({{"k", "1"}, {"added", "two words"}});
    EXPECT_EQ(ReadFile(file), "[s]\n" + expected.Render(kTabbed) + "[empty]\n[t]\n\tkeep=1\n");
    char value[16];
    EXPECT_EQ(QLIBCFileGetSectionValue(file.c_str(), "s", "added", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "two words");

    const std::string before = ReadFile(file);
    // A section with no entries and an absent section both give -1, and the file text is
    // unchanged.
    EXPECT_EQ(QLIBCFileSetSectionValue(file.c_str(), "empty", "k", "v", kTabbed), -1);
    EXPECT_EQ(QLIBCFileSetSectionValue(file.c_str(), "absent", "k", "v", kTabbed), -1);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(QLIBCFileSetSectionValue(file.c_str(), "s", "k", "v", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(SectionWrite, PathsLieUnderTheSimulatedRoot) {
    TempDir dir;
    WriteFile(dir.Path("usr/quil/etc/smb.conf"), "[global]\n\tworkgroup=HOME\n");
    ScopedEnv root("UPDATER_ROOT", dir.path());
    // The absolute path is taken under UPDATER_ROOT, so the write lands in the temporary
    // directory.
    EXPECT_EQ(QLIBCFileSetSectionValue("/usr/quil/etc/smb.conf", "global", "workgroup", "OFFICE", kTabbed), 0);
    EXPECT_EQ(ReadFile(dir.Path("usr/quil/etc/smb.conf")), "[global]\n\tworkgroup=OFFICE\n");
}

}  // namespace
