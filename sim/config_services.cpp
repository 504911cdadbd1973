// The old forms of the services' settings: PHP's system and user settings
// and its extension list, the web server's site files and certificate, code
// pages, fan keys and obsolete keys of "/etc/quilinfo.conf", package start
// scripts, a photo share with thumbnail directories, the music server's
// private message files and the mail server's configuration.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/config.h"
#include "sim/config_samba.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/kv.h"

namespace sim {

namespace {

// The old system settings of PHP: a release's "php.ini" with its sections and
// comments, and the two values that the upgrade carries over.
std::string OldPhpIni() {
    std::string ini =
        "[PHP]\n"
        ";;;;;;;;;;;;;;;;;;;\n"
        "; About php.ini   ;\n"
        ";;;;;;;;;;;;;;;;;;;\n"
        "engine = On\n"
        "short_open_tag = On\n"
        "precision = 14\n"
        "output_buffering = 4096\n"
        "safe_mode = Off\n"
        "safe_mode_gid = Off\n"
        "safe_mode_exec_dir = /usr/quil/bin/php-exec\n"
        "open_basedir = /var/services/web:/tmp:/var/services/photo:/var/services/blog ; set by the web station\n"
        "disable_functions =\n"
        "expose_php = On\n"
        "max_execution_time = 30\n"
        "max_input_time = 60\n"
        "memory_limit = 128M\n"
        "error_reporting = E_ALL & ~E_NOTICE\n"
        "display_errors = Off\n"
        "log_errors = On\n"
        "register_globals = Off\n"
        "post_max_size = 64M\n"
        "upload_max_filesize = 64M\n"
        "\n[Date]\n"
        ";date.timezone =\n";
    for (int i = 0; i < 40; ++i) {
        ini += "; option " + std::to_string(i) + " of the old release, kept for reference\n";
    }
    return ini;
}

// The extension list: some switched on, some off, the ones that the upgrade
// switches among them, and names that contain others ("pdo_pgsql.so").
std::string OldExtensionIni() {
    std::string ini = "; PHP extensions, one line each\n";
    const std::vector<std::pair<std::string, bool>> extensions = {
        {"bcmath.so", true},  {"bz2.so", true},    {"calendar.so", false}, {"ctype.so", true},
        {"curl.so", false},   {"dba.so", false},   {"exif.so", true},      {"ftp.so", true},
        {"gd.so", true},      {"gettext.so", true}, {"iconv.so", true},    {"imap.so", false},
        {"intl.so", true},    {"ldap.so", false},  {"mbstring.so", false}, {"mcrypt.so", true},
        {"mysql.so", true},   {"mysqli.so", true}, {"openssl.so", true},   {"pdo.so", true},
        {"pdo_mysql.so", true}, {"pdo_pgsql.so", false}, {"pdo_sqlite.so", true}, {"pgsql.so", true},
        {"posix.so", true},   {"sockets.so", true}, {"sqlite3.so", true},  {"zip.so", true},
        {"zlib.so", true},    {"ZendGuardLoader.so", true}, {"zend_optimizer.so", false},
    };
    for (const auto &[name, on] : extensions) {
        ini += std::string(on ? "" : ";") + "extension = " + name + "\n";
    }
    return ini;
}

// Builds that changed the user settings of PHP: up to them the older form is
// laid down.
constexpr int kPhpUserKeysBuild = 1320;
constexpr int kDisplayErrorsBuild = 1403;
constexpr int kPreferencePathBuild = 1521;
constexpr int kSafeModeExecDirBuild = 1565;
constexpr int kNoPreferencePathBuild = 1593;
constexpr int kEtcDefaultsPathBuild = 1806;

// The user settings as the release of `build` leaves them: an old release's
// last line has no newline; later ones carry the settings copied from
// "php.ini" and the directories each release put into open_basedir.
std::string UserPhpSettings(int build) {
    std::string ini = "upload_max_filesize= 64M\npost_max_size= 64M";
    if (build <= kPhpUserKeysBuild) {
        return ini;
    }
    std::string openBasedir = "/var/services/web:/tmp:/var/services/photo:/var/services/blog";
    if (build > kPreferencePathBuild && build <= kNoPreferencePathBuild) {
        openBasedir = "/usr/quil/etc/preference:" + openBasedir;
    }
    if (build > kEtcDefaultsPathBuild) {
        openBasedir = "/etc.defaults:" + openBasedir;
    }
    ini += "\nregister_globals= On\napc.enabled= 0\nopen_basedir= " + openBasedir + "\n";
    if (build > kDisplayErrorsBuild) {
        ini += "display_errors= Off\n";
    }
    if (build > kSafeModeExecDirBuild) {
        ini += "safe_mode_exec_dir = /usr/quil/bin/php-exec\n";
    }
    return ini;
}

void WritePhp(const ApplianceConfig &config) {
    WriteFile(config.dir + "/usr/quil/etc/php.ini", OldPhpIni());
    WriteFile(config.dir + "/usr/quil/etc/php/user-setting.ini", UserPhpSettings(config.configBuild));
    WriteFile(config.dir + "/usr/quil/etc/php/extension.ini", OldExtensionIni());
}

std::string Site(const std::string &name, int port) {
    return "<VirtualHost *:" + std::to_string(port) + ">\n    ServerName " + name +
           "\n    DocumentRoot /var/services/web\n    RewriteEngine on\n"
           "    RewriteRule ^/(.*)$ /webman/$1 [L]\n</VirtualHost>\n";
}

void WriteWebServer(const std::string &dir) {
    const std::string available = dir + "/usr/quil/etc/sites-available";
    WriteFile(available + "/default.conf", Site("default", 80));
    WriteFile(available + "/photo.alt_port.conf", Site("photo", 8080));
    WriteFile(available + "/blog.alt_port.conf", Site("blog", 8081) + Site("blog-ssl", 8443));
    WriteFile(available + "/mail/webmail.alt_port", Site("webmail", 8082));
    MakeDirs(dir + "/usr/quil/etc/sites-enabled");
    for (const char *site : {"default.conf", "photo.alt_port.conf"}) {
        if (symlink((available + "/" + site).c_str(), (dir + "/usr/quil/etc/sites-enabled/" + site).c_str()) != 0) {
            ThrowErrno("cannot link the site " + std::string(site));
        }
    }
    WriteFile(dir + "/usr/quil/apache/conf/server-ca.crt",
              "-----BEGIN CERTIFICATE-----\nMIIC5jCCAk+gAwIBAgIJAK0intermediate0\n-----END CERTIFICATE-----\n");
}

// Builds that changed a key of "/etc/quilinfo.conf": up to them the old form
// is laid down.
constexpr int kNumericCodePageBuild = 807;
constexpr int kMailTestKeyBuild = 902;
constexpr int kDefaultFanTypeBuild = 1507;
constexpr int kWebHttpsKeyBuild = 1537;
constexpr int kRecycleBinKeyBuild = 2534;

void WriteSystemKeys(const ApplianceConfig &config) {
    const std::string &dir = config.dir;
    const int b = config.configBuild;
    KeyValues keys = {{"phpregisterglobal", "yes"}, {"php_cache_enabled", "no"}, {"runHTTPS", "yes"}, {"runpgsql", "no"}};
    if (b <= kNumericCodePageBuild) {
        keys.insert(keys.end(), {{"codepage", "932"}, {"codepage_mediaservice", "949"}, {"codepage_apple", "10001"}});
    } else {
        keys.insert(keys.end(), {{"codepage", "jpn"}, {"codepage_mediaservice", "krn"}});
    }
    if (b <= kMailTestKeyBuild) {
        keys.emplace_back("eventtest", "yes");
    }
    if (b > kDefaultFanTypeBuild) {
        keys.emplace_back("fan_config_type_internal", "high");
    }
    if (b > kWebHttpsKeyBuild) {
        keys.emplace_back("runWebHTTPS", "yes");
    }
    if (b <= kRecycleBinKeyBuild) {
        keys.emplace_back("cifs_recycle_bin_enabled", "Yes");
    }
    WriteKeys(dir + "/etc/quilinfo.conf", keys);
    WriteKeys(dir + "/etc.defaults/quilinfo.conf", {{"support_fan_adjust_dual_mode", "yes"}});
    WriteFile(dir + "/usr/quil/etc/manutil.conf", "manutil_enable=\"yes\"\n");
    MakeDirs(dir + "/var/spool");
    MakeDirs(dir + "/var/run");
}

// Start scripts of packages, installed ones and ones left behind.
void WritePackageScripts(const std::string &dir) {
    const char *installed[] = {"AudioStation", "DownloadStation", "MailServer", "PhotoStation", "SqueezeCenter",
                               "SurveillanceStation", "WebStation", "iTunesServer"};
    const char *removed[] = {"Mono", "OldBlog", "Transmission", "rsnapshot"};
    for (const char *name : installed) {
        MakeDirs(dir + "/var/packages/" + name + "/target");
        WriteFile(dir + "/usr/local/etc/rc.d/" + name + ".sh", "#!/bin/sh\nexit 0\n", 0755);
    }
    for (const char *name : removed) {
        WriteFile(dir + "/usr/local/etc/rc.d/" + name + ".sh", "#!/bin/sh\nexit 0\n", 0755);
    }
}

// The photo share on the first volume, "/var/services/photo" linked to it
// (the link stores the real path, as the program's own links do), with a
// thumbnail directory "@eaDir" in every album.
void WritePhotoShare(const ApplianceConfig &config) {
    if (config.volumes.empty()) {
        return;
    }
    const std::string share = config.dir + config.volumes.front().path + "/photo";
    for (int album = 0; album < 60; ++album) {
        const std::string dir = share + "/album" + std::to_string(album);
        WriteFile(dir + "/IMG_0001.JPG", "jpeg");
        WriteFile(dir + "/@eaDir/IMG_0001.JPG/SYNOPHOTO_THUMB_S.jpg", "thumb", 0600);
        if (chmod((dir + "/@eaDir").c_str(), 0700) != 0 || chmod((dir + "/@eaDir/IMG_0001.JPG").c_str(), 0700) != 0) {
            ThrowErrno("cannot set the mode of " + dir + "/@eaDir");
        }
    }
    MakeDirs(config.dir + "/var/services");
    if (symlink(share.c_str(), (config.dir + "/var/services/photo").c_str()) != 0) {
        ThrowErrno("cannot link /var/services/photo");
    }
}

// Old releases had one switch for the recycle bins of every share, which
// build 2534 turned into each share's own setting.
void WriteRecycleBins(const ApplianceConfig &config) {
    if (config.configBuild > kRecycleBinKeyBuild) {
        AddToSambaShares(config.dir + "/usr/quil/etc/smb.conf", "\tvfs objects = recycle\n\trecycle:repository = #recycle\n");
    }
}

void WriteMusicAndMail(const std::string &dir) {
    const std::string mysql = dir + "/var/packages/SqueezeCenter/target/MySQL/";
    WriteFile(mysql + "errmsg.sys", std::string(2048, '\1'));
    WriteFile(mysql + "errmsg.txt", "languages english=eng\nER_HASHCHK\n");
    WriteFile(dir + "/usr/quil/mysql/share/mysql/english/errmsg.sys", std::string(4096, '\2'));
    WriteFile(dir + "/usr/quil/mysql/share/mysql/errmsg.txt", "languages english=eng\nER_HASHCHK\nER_NISAMCHK\n");
    const std::string mail = dir + "/usr/quil/maildeck/etc/";
    WriteFile(mail + "aliases", "postmaster: root\nabuse: root\n");
    WriteFile(mail + "main.cf", "myhostname = nas.example.com\nmydestination = $myhostname, localhost\n");
    WriteFile(mail + "master.cf", "smtp      inet  n       -       n       -       -       smtpd\n");
    WriteFile(mail + "dovecot.conf", "protocols = imap pop3\n");
}

}  // namespace

void WriteServicesConfig(const ApplianceConfig &config) {
    WritePhp(config);
    WriteWebServer(config.dir);
    WriteSystemKeys(config);
    WritePackageScripts(config.dir);
    WritePhotoShare(config);
    WriteRecycleBins(config);
    WriteMusicAndMail(config.dir);
}

}  // namespace sim
