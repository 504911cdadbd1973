// Backup tasks, scheduled jobs and iSCSI targets as an older release leaves
// them: the single USB backup in the settings, network and cloud tasks with
// share lists, the crontab with the jobs of that release, the old iSCSI
// target file with one LUN per target, the power schedule in the settings.
#include <string>
#include <vector>

#include "quil/crypt.h"
#include "sim/config.h"
#include "sim/config_samba.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/kv.h"

namespace sim {

namespace {

constexpr int kShares = 150;
constexpr int kNetworkTasks = 60;
constexpr int kCloudTasks = 12;
constexpr int kS2STasks = 24;
constexpr int kIscsiTargets = 8;

// Builds that changed the stored form of a backup task: up to them the older
// form is laid down.
constexpr int kStoredTaskKeysBuild = 1237;
constexpr int kStarredServerBuild = 1565;
constexpr int kShareListBuild = 2173;

// Share names: a few well-known ones, some with blanks, then numbered ones;
// none on an appliance without shares.
std::vector<std::string> ShareNames(const ApplianceConfig &config) {
    if (!config.shares) {
        return {};
    }
    std::vector<std::string> names = {"Public", "Multimedia", "Download", "Web", "my docs", "Team Photos"};
    for (int i = static_cast<int>(names.size()); i < kShares; ++i) {
        names.push_back("share" + std::to_string(i));
    }
    return names;
}

// `count` share names from the `first` on (wrapping), each with `prefix`,
// separated by `separator`; empty without names.
std::string JoinShares(const std::vector<std::string> &names, int first, int count, const char *separator = ",",
                       const char *prefix = "") {
    std::string list;
    for (int i = 0; !names.empty() && i < count; ++i) {
        list += (i > 0 ? separator : "") + std::string(prefix) + names[static_cast<size_t>(first + i) % names.size()];
    }
    return list;
}

std::string Key(const std::string &key, const std::string &value) { return "\t" + key + "=\"" + value + "\"\n"; }

// The shares a task backs up: an old release's comma-separated share names,
// a newer one's colon-separated folder paths.
std::string TaskShares(int build, const std::vector<std::string> &names, int first, int count) {
    if (build <= kShareListBuild) {
        return Key("bkp_shares", JoinShares(names, first, count));
    }
    return Key("bkp_folders", JoinShares(names, first, count, ":", "/"));
}

// The shares of the backup tasks' folders, added to what the other writers
// laid down in smb.conf.
void WriteSambaShares(const ApplianceConfig &config, const std::vector<std::string> &names) {
    std::vector<SambaSection> sections = {
        MakeSambaSection("global", "\tworkgroup = WORKGROUP\n\tserver string = NAS\n\tsecurity = user\n"),
        MakeSambaSection("homes", "\tcomment = Home Directories\n\tbrowseable = no\n\twritable = yes\n")};
    for (const std::string &name : names) {
        sections.push_back(MakeSambaSection(name, "\tcomment = " + name + "\n\tpath = /volume1/" + name + "\n\twritable = yes\n"));
    }
    sections.push_back(MakeSambaSection("printers", "\tpath = /var/spool/samba\n\tprintable = yes\n"));
    AddSambaSections(config.dir + "/usr/quil/etc/smb.conf", sections);
}

// A secret in the stored form of the password module (cipher, then base64).
std::string Crypted(const std::string &plain) {
    char stored[256] = {};
    if (QLIBCryptSzEncrypt(plain.c_str(), stored, sizeof stored) == nullptr) {
        throw SimError("cannot encode a task's secret");
    }
    return stored;
}

// The server of network task i: old releases starred a name that the user
// typed (the server's address or a host name); newer ones keep the name
// without the star, empty when it is the address.
std::string TaskServer(int build, int i, const std::string &ip) {
    if (i % 3 == 2) {
        return "rsync" + std::to_string(i) + ".example.com";
    }
    const std::string typed = i % 3 == 0 ? ip : "backup" + std::to_string(i) + ".example.com";
    if (build <= kStarredServerBuild) {
        return "*" + typed;
    }
    return typed == ip ? "" : typed;
}

// The keys of network task i that old releases did not know (the backup
// module writes every key of a task, empty ones too, whenever it stores
// one), or the old compression key.
std::string StoredTaskKeys(int build, int i) {
    const std::string compression = i % 2 == 0 ? "1" : "0";
    if (build <= kStoredTaskKeysBuild) {
        return Key("compression", compression);
    }
    return Key("data_compression", compression) + Key("task_id", "nas01_00089BC41A2F_" + std::to_string(i)) +
           Key("server_type", "1") + Key("data_version", "qfm_3_0") + Key("dest_directory", "nas01_00089BC41A2F") +
           Key("blockbkp", "0") + Key("quileabkp", "1") + Key("metadatabkp", "1") + Key("maxConfVersion", "1") +
           Key("bkp_apps", "") + Key("last_bkp_user", "");
}

// Network tasks in the form of the release: server names, secrets, share
// lists.
void WriteNetworkTasks(const ApplianceConfig &config, const std::vector<std::string> &names) {
    std::string text;
    for (int i = 0; i < kNetworkTasks; ++i) {
        const std::string ip = "192.168.1." + std::to_string(10 + i);
        const std::string server = TaskServer(config.configBuild, i, ip);
        text += "[NetTask " + std::to_string(i + 1) + "]\n";
        text += Key("bkp_server", server) + Key("bkp_ip", ip) + Key("bkp_auth_user", "backup");
        text += Key("server_pass", Crypted("pass" + std::to_string(i))) +
                Key("server_pass2", Crypted("pass2-" + std::to_string(i)));
        text += Key("bkp_module", "NetBackup") + Key("last_bkp_time", "2009/10/0" + std::to_string(1 + i % 9) + " 02:00");
        text += Key("last_bkp_status", std::to_string(i % 2)) + Key("ssh", i % 4 == 0 ? "1" : "0");
        text += Key("incrbkp", "1") + Key("bandwidthlimit", i % 5 == 0 ? "256" : "");
        text += StoredTaskKeys(config.configBuild, i);
        text += TaskShares(config.configBuild, names, i, 3 + i % 8);
    }
    WriteFile(config.dir + "/etc/quilnetbkp.conf", text, 0600);
}

void WriteCloudTasks(const ApplianceConfig &config, const std::vector<std::string> &names) {
    std::string text;
    for (int i = 0; i < kCloudTasks; ++i) {
        text += "[CloudTask" + std::to_string(i + 1) + "]\n";
        text += Key("accesskey", "AKIA000000000000" + std::to_string(1000 + i)) + Key("secretkey", Crypted("s3secret/" + std::to_string(i)));
        text += Key("bucket_name", "nas-backup-" + std::to_string(i)) + Key("RRS", i % 2 == 0 ? "1" : "0");
        text += TaskShares(config.configBuild, names, 40 + i, 2 + i % 5);
    }
    WriteFile(config.dir + "/etc/quilnetbkps3.conf", text, 0600);
}

std::vector<std::string> S2STaskNames() {
    std::vector<std::string> names;
    for (int i = 0; i < kS2STasks; ++i) {
        names.push_back(i % 5 == 0 ? "Site copy " + std::to_string(i) : "s2s" + std::to_string(i));
    }
    return names;
}

void WriteS2STasks(const ApplianceConfig &config) {
    std::string text;
    for (const std::string &name : S2STaskNames()) {
        text += "[" + name + "]\n\tremote_host=\"10.0.0.1\"\n\tdirection=\"push\"\n";
    }
    WriteFile(config.dir + "/usr/quil/etc/S2STask.conf", text);
}

// The crontab of the old release: its own jobs among the system's.
void WriteCrontab(const ApplianceConfig &config) {
    std::string text = "#minute\thour\tmday\tmonth\twday\twho\tcommand\n";
    text += "0\t3\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool.ntp.org\n";
    text += "30\t4\t*\t*\t*\troot\t/usr/bin/vacuumdb -a -z -U postgres\n";
    text += "0\t0\t*\t*\t0\troot\t/bin/rm -f /var/log/*.html\n";
    text += "10\t1\t*\t*\t1,3,5\troot\t/usr/quil/bin/quilusbbkp\n";
    text += "45\t23\t*\t*\t1,2,3,4,5\troot\t/sbin/poweroff\n";
    int minute = 0;
    for (const std::string &name : S2STaskNames()) {
        text += std::to_string(minute) + "\t2-22/4\t*\t*\t*\troot\t/usr/quil/bin/s2s_syncer sync \"" + name + "\"\n";
        minute = (minute + 7) % 60;
    }
    text += "5\t*/2\t*\t*\t*\troot\t/usr/quil/bin/quilnotify --check\n";
    WriteFile(config.dir + "/etc/crontab", text);
}

void WriteIscsiTargets(const ApplianceConfig &config) {
    std::string text;
    for (int i = 1; i <= kIscsiTargets; ++i) {
        const std::string n = std::to_string(i);
        text += "[target" + n + "]\n";
        text += "tid=" + n + "\nname=iqn.2004-04.com.quil:nas01.target" + n + "\nenabled=" + (i % 4 ? "yes" : "no") + "\n";
        text += "rootpath=" + (i % 3 == 0 ? "/dev/sdb" + n : "/volume1/.@iscsi/lun" + n + ".img") + "\n";
        text += "bytes=" + std::to_string((static_cast<unsigned long long>(i) << 30)) + "\n";
        text += std::string("authen=") + (i % 2 ? "yes" : "No") + "\nusername=chap" + n + "\npassword=chapsecret" + n + "\n";
        text += std::string("mutual=") + (i % 4 == 1 ? "yes" : "NO") + "\nmutual_username=mchap" + n + "\nmutual_password=mchapsecret" + n + "\n";
        text += "hdr_chksum=" + std::string(i % 2 ? "YES" : "no") + "\ndata_chksum=no\nsend_seg_bytes=262144\nrecv_seg_bytes=262144\n";
        if (i % 2 == 0) {
            text += "lun=" + std::to_string(i - 1) + "\nmax_sessions=4\npre_alloc=yes\n";
        }
    }
    WriteFile(config.dir + "/etc/iscsitrg.conf", text, 0600);
}

// From build 1100 the rsync daemon's settings name their character set.
void WriteRsyncd(const ApplianceConfig &config) {
    constexpr int kRsyncCharsetBuild = 1100;
    WriteFile(config.dir + "/etc/rsyncd.conf",
              "#rsyncd.conf\nuid = root\ngid = root\nuse chroot = no\npid file = /var/run/rsyncd.pid\n" +
                  std::string(config.configBuild > kRsyncCharsetBuild ? "charset = utf-8\n" : "") +
              "[NetBackup]\npath = /volume1/NetBackup\ncomment = Network Backup\nread only = false\n");
}

}  // namespace

void WriteBackupConfig(const ApplianceConfig &config) {
    const std::vector<std::string> names = ShareNames(config);
    WriteSambaShares(config, names);
    // The host tag of backup tasks and the clock's wake alarm.
    WriteFile(config.dir + "/proc/sys/kernel/hostname", "nas01\n");
    WriteFile(config.dir + "/sys/class/net/eth0/address", "00:08:9b:c4:1a:2f\n");
    WriteFile(config.dir + "/sys/class/rtc/rtc0/wakealarm", "");
    WriteKeys(config.dir + "/etc.defaults/quilinfo.conf",
              {{"maxshares", "256"}, {"support_s2s", "yes"}, {"support_auto_poweron", "yes"}});
    KeyValues settings = {{"max_iscsitrgs", "32"}, {"runAutoupdateQFM", "yes"}};
    if (config.configBuild < 681) {
        settings.insert(settings.end(), {{"usbbkpshares", JoinShares(names, 0, 30)},
                                         {"usbbkpid", "20090304050607-0001C0FFEE"},
                                         {"usbbkpresult", "Finished"}});
    }
    if (config.configBuild < 1311) {
        settings.insert(settings.end(), {{"auto_poweron_enable1", "yes"},
                                         {"auto_poweron_date1", "7:30,0,1,0,1,0,0,0"},
                                         {"auto_poweron_enable2", "no"},
                                         {"auto_poweron_date2", "25:70,1,0,0,0,0,0,1"}});
    }
    WriteKeys(config.dir + "/etc/quilinfo.conf", settings);
    WriteNetworkTasks(config, names);
    WriteCloudTasks(config, names);
    WriteS2STasks(config);
    WriteCrontab(config);
    if (config.configBuild < 1244) {
        WriteIscsiTargets(config);
    }
    WriteRsyncd(config);
    MakeDirs(config.dir + "/var/spool");
    MakeDirs(config.dir + "/var/run");
    MakeDirs(config.dir + "/usr/quil/etc");
}

}  // namespace sim
