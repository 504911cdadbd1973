// Enlarges an appliance that `simctl appliance DIR --config BUILD` built into
// a large installation, in the same file formats the builder wrote:
//
//   enlarge_appliance DIR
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
// The shares are the builder's: it checks that smb.conf holds at least 200.
#include <cstdio>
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
void AddUserLines(const std::string &path, std::string (*line_of)(int i, const std::string &last)) {
    std::vector<std::string> lines = Lines(Read(path));
    const std::string last_prefix = UserName(kBuilderUsers) + ":";
    for (size_t n = 0; n < lines.size(); ++n) {
        if (lines[n].rfind(last_prefix, 0) == 0) {
            std::vector<std::string> added;
            for (int i = kBuilderUsers + 1; i <= kUsers; ++i) {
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

void AddMail(const std::string &dir) {
    std::string text = Read(dir + "/etc/mail");
    for (int i = kBuilderUsers + 1; i <= kUsers; ++i) {
        if (i % 3 == 0) {
            text += UserName(i) + "=\"" + UserName(i) + "@example.com\"\n";
        }
    }
    Write(dir + "/etc/mail", text);
}

// groupN's members: every (kGroups / 2 + N)-th user from userN on.
void SpreadGroupMembers(const std::string &dir) {
    std::vector<std::string> lines = Lines(Read(dir + "/etc/group"));
    for (int g = 1; g <= kGroups; ++g) {
        const std::string prefix = "group" + std::to_string(g) + ":";
        for (std::string &line : lines) {
            if (line.rfind(prefix, 0) != 0) {
                continue;
            }
            std::string members;
            for (int i = g; i <= kUsers; i += kGroups / 2 + g) {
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

void AddNetworkTasks(const std::string &dir) {
    std::string text = Read(dir + "/etc/quilnetbkp.conf");
    for (int i = kBuilderNetworkTasks; i < kNetworkTasks; ++i) {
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

void FillSettings(const std::string &dir) {
    const std::string path = dir + "/etc/quilinfo.conf";
    const std::string own = Read(path);
    int keys = 0;
    for (const std::string &line : Lines(own)) {
        keys += line.find('=') != std::string::npos ? 1 : 0;
    }
    std::string text;
    char line[64];
    for (int i = 1; i <= kSettingKeys - keys; ++i) {
        std::snprintf(line, sizeof line, "setting_%05d=\"value-%05d\"\n", i, i);
        text += line;
    }
    Write(path, text + own);
}

void CheckShares(const std::string &dir) {
    int shares = 0;
    for (const std::string &line : Lines(Read(dir + "/usr/quil/etc/smb.conf"))) {
        const bool section = !line.empty() && line.front() == '[';
        shares += section && line != "[global]" && line != "[homes]" && line != "[printers]" ? 1 : 0;
    }
    if (shares < kShares) {
        throw std::runtime_error("smb.conf holds " + std::to_string(shares) + " shares, fewer than " +
                                 std::to_string(kShares));
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: enlarge_appliance DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    try {
        AddUserLines(dir + "/etc/passwd", PasswdLine);
        AddUserLines(dir + "/etc/shadow", ShadowLine);
        AddUserLines(dir + "/usr/quil/etc/private/smbpasswd", SmbpasswdLine);
        AddMail(dir);
        SpreadGroupMembers(dir);
        AddNetworkTasks(dir);
        FillSettings(dir);
        CheckShares(dir);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "enlarge_appliance: %s\n", e.what());
        return 1;
    }
    return 0;
}
