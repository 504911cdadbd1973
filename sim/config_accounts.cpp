// Accounts, groups, privileges and stored secrets as an older release leaves
// them: hundreds of users with homes in the old place, groups with members,
// the administrators group on a number outside the local range, a user and a
// group on the numbers the new release reserves, world-readable password
// files, and secrets in every old stored form.
#include <string>
#include <vector>

#include "quil/crypt.h"
#include "sim/config.h"
#include "sim/files.h"
#include "sim/kv.h"
#include "sim/config_accounts_forms.h"

namespace sim {

namespace {

// The 300 ordinary users, user001 to user300, get uids 1026 to 1325, after admin on 1024 and guest
// on 1025.
constexpr int kUsers = 300;
constexpr int kGroups = 40;
constexpr int kFirstUserUid = 1026;
// Group g of the 40 numbered groups gets gid 65540 + g, so group1 is 65541 and group40 is 65580.
constexpr int kFirstGroupGid = 65540;

// Builds that changed a stored form: below them the old form is laid down.
constexpr int kRsyncBase64Build = 552;
constexpr int kHomesBuild = 770;
constexpr int kUserConfBuild = 770;
constexpr int kAppPrivilegeBuild = 1527;
constexpr int kFileDeck3Build = 2004;
constexpr int kShadowModeBuild = 1073;
constexpr int kAdminGroupBuild = 1518;
constexpr int kReservedIdsBuild = 1869;
constexpr int kCryptedFileKeysBuild = 1918;
constexpr int kEventPassBuild = 2178;
constexpr int kDomainAdminsBuild = 2140;

// Pads to three digits: 7 gives user007, 42 gives user042, 150 gives user150.
std::string UserName(int i) { return "user" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i); }

// Every third user has a mail address.
std::string MailAddress(int i) { return i % 3 == 0 ? UserName(i) + "@example.com" : ""; }

struct Accounts {
    std::string passwd;
    std::string shadow;
    std::string smbpasswd;
    std::string mail;
    std::string group;
    std::string groupDesc;
};

void AddUser(Accounts &a, const std::string &name, int uid, int gid, const std::string &home,
             const std::string &shell = "/bin/sh") {
    // Lines follow the passwd, shadow and smbpasswd field orders; the shadow hash embeds the uid
    // so each user's differs, while every smbpasswd line carries the same fixed hash fields.
    a.passwd += name + ":x:" + std::to_string(uid) + ":" + std::to_string(gid) + ":" + name + ":" + home + ":" + shell + "\n";
    a.shadow += name + ":$1$salt$" + std::to_string(uid) + "hash:15000:0:99999:7:::\n";
    a.smbpasswd += name + ":" + std::to_string(uid) +
                   ":XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:0123456789ABCDEF0123456789ABCDEF:[U          ]:LCT-4F000000:\n";
}

void AddGroup(Accounts &a, const std::string &name, int gid, const std::string &members, const std::string &desc) {
    a.group += name + ":x:" + std::to_string(gid) + ":" + members + "\n";
    a.groupDesc += name + ":" + desc + "\n";
}

Accounts MakeAccounts(int build) {
    Accounts a;
    const struct {
        const char *name;
        int uid;
        int gid;
        const char *home;
    } system[] = {
        {"root", 0, 0, "/root"},       {"daemon", 1, 1, "/usr/sbin"}, {"bin", 2, 2, "/bin"},
        {"smmsp", 25, 25, "/nonexist"}, {"mail", 8, 12, "/var/spool/mail"},
    };
    for (const auto &s : system) {
        AddUser(a, s.name, s.uid, s.gid, s.home);
    }
    const std::string oldHomes = build <= kHomesBuild ? "/volume1/homes/" : "/var/services/homes/";
    AddUser(a, "admin", 1024, 100, oldHomes + "admin");
    AddUser(a, "guest", 1025, 100, "/nonexist", "/bin/false");
    // Every third user (user003, user006 and so on) also gets a name="address" line in the mail
    // file, 100 lines in all.
    for (int i = 1; i <= kUsers; ++i) {
        AddUser(a, UserName(i), kFirstUserUid + i - 1, 100, oldHomes + UserName(i));
        if (!MailAddress(i).empty()) {
            a.mail += UserName(i) + "=\"" + MailAddress(i) + "\"\n";
        }
    }
    // Up to build 1869 a user on uid 1022 and, further down, a group on gid 102 occupy the numbers
    // the new release reserves.
    if (build <= kReservedIdsBuild) {
        AddUser(a, "reserved", 1022, 100, oldHomes + "reserved");
    }
    if (build <= kHomesBuild) {
        // A directory account that an old release copied into the file.
        AddUser(a, "alice@corp", 200000, 100, "/home/alice");
    }
    AddUser(a, "nobody", 65534, 65534, "/nonexist");

    AddGroup(a, "root", 0, "", "root");
    AddGroup(a, "smmsp", 25, "nobody,mail", "mail submission");
    AddGroup(a, "users", 100, "", "System default group");
    if (build <= kAdminGroupBuild) {
        // Up to build 1518 the administrators group sits on gid 70000, with the similarly named
        // administrators1 on 70001 beside it.
        AddGroup(a, "administrators", 70000, "admin,user001", "imported administrators");
        AddGroup(a, "administrators1", 70001, "user002", "a group of the same name pattern");
    }
    if (build <= kReservedIdsBuild) {
        AddGroup(a, "oldgroup", 102, "user003,user004", "a group on the reserved number");
    }
    for (int g = 1; g <= kGroups; ++g) {
        std::string members;
        // Members step by kGroups/2 + g: group1 takes users 1, 22, 43 up to 295 (15 members),
        // group40 only 40, 100, 160, 220 and 280.
        for (int i = g; i <= kUsers; i += kGroups / 2 + g) {
            members += (members.empty() ? "" : ",") + UserName(i);
        }
        AddGroup(a, "group" + std::to_string(g), kFirstGroupGid + g, members, "group " + std::to_string(g));
    }
    AddGroup(a, "nogroup", 65534, "", "nobody's group");
    return a;
}

void WriteAccountFiles(const ApplianceConfig &config) {
    const Accounts a = MakeAccounts(config.configBuild);
    // shadow and smbpasswd stay world-readable up to build 1073 inclusive and become 0600 after
    // it; passwd, group, group_desc and mail are 0644 in every build.
    const mode_t secretMode = config.configBuild <= kShadowModeBuild ? 0644 : 0600;
    WriteFile(config.dir + "/etc/passwd", a.passwd, 0644);
    WriteFile(config.dir + "/etc/shadow", a.shadow, secretMode);
    WriteFile(config.dir + "/etc/group", a.group, 0644);
    WriteFile(config.dir + "/etc/group_desc", a.groupDesc, 0644);
    WriteFile(config.dir + "/etc/mail", a.mail, 0644);
    WriteFile(config.dir + "/usr/quil/etc/private/smbpasswd", a.smbpasswd, secretMode);
}

// ---- Application privileges ------------------------------------------------------

// From build 770 every ordinary user has a line "name:flags:mail" in
// "/etc/quiluser.conf"; from build 1527 also the privilege names in
// "/etc/quilappprivilege.conf". Before build 2004 a few users hold the old
// file-manager privilege, which that build renames.
void WritePrivilegeFiles(const ApplianceConfig &config) {
    if (config.configBuild < kUserConfBuild) {
        return;
    }
    std::string userConf;
    std::string privileges = "# application privileges\n";
    for (int i = 1; i <= kUsers; ++i) {
        const std::string name = UserName(i);
        userConf += name + ":11:" + MailAddress(i) + "\n";
        // Users 25, 50 and so on up to 300, twelve in all, keep the old file-manager privilege
        // name below build 2004.
        const bool oldFileManager = config.configBuild < kFileDeck3Build && i % 25 == 0;
        privileges += name + ":QUIL.FTP:QUIL.QVX.FetchDeck.Application:" +
                      (oldFileManager ? "QUIL.FileDeck" : "QUIL.QVX.App.FileDeck3.Instance") + "\n";
    }
    WriteFile(config.dir + "/etc/quiluser.conf", userConf, 0644);
    // quiluser.conf is written from build 770, but the privilege names, though built in the same
    // loop, only from build 1527.
    if (config.configBuild >= kAppPrivilegeBuild) {
        WriteFile(config.dir + "/etc/quilappprivilege.conf", privileges, 0644);
    }
}

// ---- Secrets ------------------------------------------------------------------

void WriteRsyncSecrets(const ApplianceConfig &config) {
    std::string lines;
    for (int i = 1; i <= 20; ++i) {
        const std::string secret = "rsync pass " + std::to_string(i);
        // Up to build 552 the secret is stored plain, after it base64-encoded on one line; only
        // user001 to user020 get entries.
        lines += "rsync:" + UserName(i) + "|" +
                 (config.configBuild <= kRsyncBase64Build ? secret : std::string(SzBase64EncodeOneLine(secret.data(), static_cast<int>(secret.size())))) +
                 "\n";
    }
    WriteFile(config.dir + "/etc/rsyncd.secrets", lines, 0644);
}

void WriteFileKeys(const ApplianceConfig &config) {
    const bool old = config.configBuild <= kCryptedFileKeysBuild;
    // Up to build 1918 every secret in these three files is in the counter-prefixed cipher form,
    // after it in the crypted form.
    const auto stored = [old](const std::string &password) { return old ? CipherForm(password) : CryptedForm(password); };
    WriteFile(config.dir + "/usr/quil/etc/private/ldapbrowser.conf",
              "[root]\nbinddn=\"cn=admin,dc=example,dc=com\"\nbindpw=\"" + stored("ldap-bind") + "\"\n", 0600);
    WriteFile(config.dir + "/usr/quil/etc/printer.conf",
              "[Google Cloud Print]\ngoogle user=\"printer@example.com\"\ngoogle pass=\"" + stored("print-pass") +
                  "\"\n",
              0600);
    std::string mounts;
    for (int i = 1; i <= 12; ++i) {
        mounts += "[mount" + std::to_string(i) + "]\nserver=\"192.0.2." + std::to_string(i) + "\"\nuser=\"" +
                  UserName(i) + "\"\npassword=\"" + stored("mount secret " + std::to_string(i)) + "\"\n";
    }
    // This last mount section has no user or password key at all.
    mounts += "[nopassword]\nserver=\"192.0.2.99\"\n";
    WriteFile(config.dir + "/usr/quil/etc/mount.conf", mounts, 0600);
}

void WriteNotificationSecrets(const ApplianceConfig &config) {
    // The event mail password is stored plain under eventpass up to build 2178, later crypted
    // under eventpasscrypted; the database and SMS secrets below are crypted in every build.
    if (config.configBuild <= kEventPassBuild) {
        WriteKeys(config.dir + "/etc/quilinfo.conf", {{"eventpass", "mail:pass word"}});
    } else {
        WriteKeys(config.dir + "/etc/quilinfo.conf", {{"eventpasscrypted", CryptedForm("mail:pass word")}});
    }
    WriteFile(config.dir + "/etc/mysql.pass", "password=\"" + CryptedForm("db-secret") + "\"\n", 0600);
    WriteFile(config.dir + "/usr/quil/etc/quilsms.conf",
              "[quilsms]\nuser=\"smsuser\"\npasswd=\"" + CryptedForm("sms-pass") + "\"\n", 0600);
}

// The file service is a member of an ADS domain: [global] of smb.conf (the
// shares, when another writer laid them down, stay); from build 2140 the
// domain's administrators administer the file service.
void WriteDomainSettings(const ApplianceConfig &config) {
    const std::string path = config.dir + "/usr/quil/etc/smb.conf";
    std::string domain = "\tworkgroup = CORP\n\tsecurity = ads\n\trealm = CORP.EXAMPLE.COM\n\tserver string = NAS\n";
    // The admin users line is added only when configBuild exceeds 2140.
    if (config.configBuild > kDomainAdminsBuild) {
        domain += "\tadmin users = @\"CORP\\domain admins\"\n";
    }
    // Without an existing smb.conf the file is created holding [global] and a single [public]
    // share.
    if (!Exists(path)) {
        WriteFile(path, "[global]\n" + domain + "[public]\n\tpath = /volume1/public\n", 0644);
        return;
    }
    std::string text = ReadFile(path);
    const size_t global = text.find("[global]\n");
    // end is the newline before the next section header, and the new [global] replaces everything
    // from "[global]\n" up to it. Example: "[global]\n\tx\n[homes]\n..." keeps "[homes]\n..."
    // unchanged; with no later section all text after [global] is dropped, and with no [global]
    // the domain block is prepended to the file.
    const size_t end = global == std::string::npos ? std::string::npos : text.find("\n[", global + 1);
    if (global == std::string::npos) {
        text = "[global]\n" + domain + text;
    } else {
        text = text.substr(0, global) + "[global]\n" + domain + (end == std::string::npos ? "" : text.substr(end + 1));
    }
    WriteFile(path, text, 0644);
}

}  // namespace

void WriteAccountsConfig(const ApplianceConfig &config) {
    WriteAccountFiles(config);
    WritePrivilegeFiles(config);
    WriteRsyncSecrets(config);
    WriteFileKeys(config);
    WriteNotificationSecrets(config);
    WriteDomainSettings(config);
    WriteKeys(config.dir + "/etc/quilinfo.conf", {{"domainjoined", "yes"}, {"enableduserhome", "yes"}});
    WriteKeys(config.dir + "/etc/quilsyslog.conf", {{"server_enable", "no"}});
}

}  // namespace sim
