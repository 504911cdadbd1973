// Enlarges an appliance that `simctl appliance DIR --config BUILD` built into
// a large installation, in the same file formats the builder wrote:
//
//   enlarge_appliance DIR [FACTOR]
//
// FACTOR (default 1) multiplies every count below: users, shares, network
// tasks and settings keys (FACTOR 16: 32,000 users, 3,200 shares, 1,600
// tasks, 320,000 keys), so that the cost of the upgrade can be set against
// the size of the appliance.
//
//   - accounts: users up to user2000 in /etc/passwd, /etc/shadow and
//     /usr/quil/etc/private/smbpasswd (each after the last numbered user, as
//     the builder orders them: uids from 1026, group users, homes where the
//     builder put user300's), a mail address for every third user in
//     /etc/mail, and the members of group1..group40 spread over all of them
//     by the builder's own rule;
//   - backup: network tasks up to [NetTask 100] in /etc/quilnetbkp.conf,
//     secrets in the stored form of the password module;
//   - settings: filler keys `setting_NNNNN="value-NNNNN"` before the
//     release's own keys in /etc/quilinfo.conf, up to 20,000 keys, so that
//     every lookup of a real key reads the whole file.
//
//   - shares: at FACTOR 1 the builder's (it checks that smb.conf holds at
//     least 200); above, copies of the builder's numbered share sections
//     under new numbers, up to 200 x FACTOR.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quil/crypt.h"

namespace {

constexpr int kBuilderUsers = 300;
constexpr int kUsers = 2000;
constexpr int kGroups = 40;
constexpr int kFirstUserUid = 1026;
constexpr int kBuilderNetworkTasks = 60;
constexpr int kNetworkTasks = 100;
constexpr int kBuilderShares = 150;
constexpr int kSettingKeys = 20000;
constexpr int kShares = 200;
// The largest factor taken: 64 x the large appliance is 128,000 users.
constexpr int kMaxFactor = 64;

// The counts of one enlargement: the large appliance's times the factor.
struct Size {
    explicit Size(int factor)
        : users(kUsers * factor),
          networkTasks(kNetworkTasks * factor),
          settingKeys(kSettingKeys * factor),
          shares(kShares * factor) {}
    int users;
    int networkTasks;
    int settingKeys;
    int shares;
};

std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written in place, so that the file keeps the mode the builder gave it.
void Write(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string Join(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

std::string UserName(int i) { return "user" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i); }

std::string Field(const std::string &line, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = line.find(':', start) + 1;
    }
    return line.substr(start, line.find(':', start) - start);
}

// Inserts one line per new user after the builder's last numbered user.
void AddUserLines(const std::string &path, int users, std::string (*line_of)(int i, const std::string &last)) {
    std::vector<std::string> lines = Lines(Read(path));
    const std::string last_prefix = UserName(kBuilderUsers) + ":";
    for (size_t n = 0; n < lines.size(); ++n) {
        if (lines[n].rfind(last_prefix, 0) == 0) {
            std::vector<std::string> added;
            for (int i = kBuilderUsers + 1; i <= users; ++i) {
                added.push_back(line_of(i, lines[n]));
            }
            lines.insert(lines.begin() + static_cast<long>(n) + 1, added.begin(), added.end());
            Write(path, Join(lines));
            return;
        }
    }
    throw std::runtime_error("no " + UserName(kBuilderUsers) + " in " + path);
}

int Uid(int i) { return kFirstUserUid + i - 1; }

std::string PasswdLine(int i, const std::string &last) {
    const std::string home = Field(last, 5);
    const std::string homes = home.substr(0, home.rfind('/') + 1);
    return UserName(i) + ":x:" + std::to_string(Uid(i)) + ":" + Field(last, 3) + ":" + UserName(i) + ":" + homes +
           UserName(i) + ":" + Field(last, 6);
}

std::string ShadowLine(int i, const std::string &) {
    return UserName(i) + ":$1$salt$" + std::to_string(Uid(i)) + "hash:15000:0:99999:7:::";
}

std::string SmbpasswdLine(int i, const std::string &last) {
    return UserName(i) + ":" + std::to_string(Uid(i)) + last.substr(last.find(':', last.find(':') + 1));
}

void AddMail(const std::string &dir, int users) {
    std::string text = Read(dir + "/etc/mail");
    for (int i = kBuilderUsers + 1; i <= users; ++i) {
        if (i % 3 == 0) {
            text += UserName(i) + "=\"" + UserName(i) + "@example.com\"\n";
        }
    }
    Write(dir + "/etc/mail", text);
}

// groupN's members: every (kGroups / 2 + N)-th user from userN on.
void SpreadGroupMembers(const std::string &dir, int users) {
    std::vector<std::string> lines = Lines(Read(dir + "/etc/group"));
    for (int g = 1; g <= kGroups; ++g) {
        const std::string prefix = "group" + std::to_string(g) + ":";
        for (std::string &line : lines) {
            if (line.rfind(prefix, 0) != 0) {
                continue;
            }
            std::string members;
            for (int i = g; i <= users; i += kGroups / 2 + g) {
                members += (members.empty() ? "" : ",") + UserName(i);
            }
            line = line.substr(0, line.rfind(':') + 1) + members;
        }
    }
    Write(dir + "/etc/group", Join(lines));
}

std::string Crypted(const std::string &plain) {
    char stored[256] = {};
    if (QLIBCryptSzEncrypt(plain.c_str(), stored, sizeof stored) == nullptr) {
        throw std::runtime_error("cannot encode a task's secret");
    }
    return stored;
}

std::string ShareName(int i) {
    static const char *const kNamed[] = {"Public", "Multimedia", "Download", "Web", "my docs", "Team Photos"};
    const int n = i % kBuilderShares;
    return n < 6 ? kNamed[n] : "share" + std::to_string(n);
}

std::string TaskKey(const std::string &key, const std::string &value) { return "\t" + key + "=\"" + value + "\"\n"; }

void AddNetworkTasks(const std::string &dir, int tasks) {
    std::string text = Read(dir + "/etc/quilnetbkp.conf");
    for (int i = kBuilderNetworkTasks; i < tasks; ++i) {
        const std::string ip = "192.168.1." + std::to_string(10 + i);
        const std::string server = i % 3 == 0 ? "*" + ip : i % 3 == 1 ? "*backup" + std::to_string(i) + ".example.com"
                                                                      : "rsync" + std::to_string(i) + ".example.com";
        std::string shares;
        for (int s = 0; s < 3 + i % 8; ++s) {
            shares += (s > 0 ? "," : "") + ShareName(i + s);
        }
        text += "[NetTask " + std::to_string(i + 1) + "]\n";
        text += TaskKey("bkp_server", server) + TaskKey("bkp_ip", ip) + TaskKey("bkp_auth_user", "backup");
        text += TaskKey("server_pass", Crypted("pass" + std::to_string(i))) +
                TaskKey("server_pass2", Crypted("pass2-" + std::to_string(i)));
        text += TaskKey("bkp_module", "NetBackup") +
                TaskKey("last_bkp_time", "2009/10/0" + std::to_string(1 + i % 9) + " 02:00");
        text += TaskKey("last_bkp_status", std::to_string(i % 2)) + TaskKey("ssh", i % 4 == 0 ? "1" : "0");
        text += TaskKey("incrbkp", "1") + TaskKey("compression", i % 2 == 0 ? "1" : "0") +
                TaskKey("bandwidthlimit", i % 5 == 0 ? "256" : "");
        text += TaskKey("bkp_shares", shares);
    }
    Write(dir + "/etc/quilnetbkp.conf", text);
}

void FillSettings(const std::string &dir, int settingKeys) {
    const std::string path = dir + "/etc/quilinfo.conf";
    const std::string own = Read(path);
    int keys = 0;
    for (const std::string &line : Lines(own)) {
        keys += line.find('=') != std::string::npos ? 1 : 0;
    }
    std::string text;
    char line[64];
    for (int i = 1; i <= settingKeys - keys; ++i) {
        std::snprintf(line, sizeof line, "setting_%05d=\"value-%05d\"\n", i, i);
        text += line;
    }
    Write(path, text + own);
}

bool IsShareSection(const std::string &line) {
    const bool section = !line.empty() && line.front() == '[';
    return section && line != "[global]" && line != "[homes]" && line != "[printers]";
}

int CountShares(const std::string &text) {
    int shares = 0;
    for (const std::string &line : Lines(text)) {
        shares += IsShareSection(line) ? 1 : 0;
    }
    return shares;
}

// The text of section [name] of an smb.conf, from its header to the next
// one; empty when there is none.
std::string Section(const std::string &text, const std::string &name) {
    const std::string header = "[" + name + "]\n";
    size_t begin = 0;
    if (!text.starts_with(header)) {
        begin = text.find("\n" + header);
        if (begin == std::string::npos) {
            return "";
        }
        ++begin;
    }
    const size_t end = text.find("\n[", begin + header.size() - 1);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

// Replaces every `from` in `text` that is followed by a character other than
// a digit (so that "share1" is not found in "share12") by `to`.
std::string ReplaceName(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        const size_t after = at + from.size();
        if (after < text.size() && std::isdigit(static_cast<unsigned char>(text[after])) != 0) {
            at = after;
            continue;
        }
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Adds shares up to `shares`: share<N> above the builder's numbers, each a
// copy of the builder's section share<1 + (N - 1) % 150> (keys, path on the
// volume, what later writers added to every share) under the new name.
void AddShares(const std::string &dir, int shares) {
    const std::string path = dir + "/usr/quil/etc/smb.conf";
    std::string text = Read(path);
    int have = CountShares(text);
    std::string added;
    for (int n = kBuilderShares + 1; have < shares; ++n) {
        const std::string name = "share" + std::to_string(n);
        if (!Section(text, name).empty()) {
            continue;
        }
        const std::string model = "share" + std::to_string(1 + (n - 1) % kBuilderShares);
        const std::string section = Section(text, model);
        if (section.empty()) {
            throw std::runtime_error("no [" + model + "] in " + path);
        }
        added += ReplaceName(section, model, name);
        ++have;
    }
    if (!added.empty()) {
        Write(path, text + added);
    }
}

void CheckShares(const std::string &dir, int shares) {
    const int have = CountShares(Read(dir + "/usr/quil/etc/smb.conf"));
    if (have < shares) {
        throw std::runtime_error("smb.conf holds " + std::to_string(have) + " shares, fewer than " +
                                 std::to_string(shares));
    }
}

}  // namespace

int main(int argc, char **argv) {
    const int factor = argc == 3 ? std::atoi(argv[2]) : 1;
    if (argc < 2 || argc > 3 || factor < 1 || factor > kMaxFactor) {
        std::fprintf(stderr, "usage: enlarge_appliance DIR [FACTOR]   (FACTOR 1 to %d)\n", kMaxFactor);
        return 2;
    }
    const std::string dir = argv[1];
    const Size size(factor);
    try {
        AddUserLines(dir + "/etc/passwd", size.users, PasswdLine);
        AddUserLines(dir + "/etc/shadow", size.users, ShadowLine);
        AddUserLines(dir + "/usr/quil/etc/private/smbpasswd", size.users, SmbpasswdLine);
        AddMail(dir, size.users);
        SpreadGroupMembers(dir, size.users);
        AddNetworkTasks(dir, size.networkTasks);
        FillSettings(dir, size.settingKeys);
        AddShares(dir, size.shares);
        CheckShares(dir, size.shares);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "enlarge_appliance: %s\n", e.what());
        return 1;
    }
    return 0;
}
