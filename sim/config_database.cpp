// --database: a real PostgreSQL 15 cluster on the appliance's system
// partition ("/var/database/pgsql", a real directory as an old release left
// it), made with initdb as the postgres user, superuser "admin", a Unix
// socket in a short directory of its own under /tmp and no TCP listener,
// holding the services' databases with some rows; and the appliance's own
// programs around it, which the updater only runs:
//   /usr/quil/etc/rc.d/S20pgsql.sh start|stop   pg_ctl on the cluster the
//                                                service link points to
//   /usr/quil/pgsql/bin/pg_dump, dropdb          PostgreSQL 15's tools on the
//                                                socket (pg_dump drops "-o")
//   /usr/quil/pgsql/bin/pg_controldata           the maximum data alignment
//   /usr/quil/bin/quilindex, spacetool           stand-ins that record their
//                                                arguments in DIR/sim/*.log;
//                                                spacetool --get-volpath UUID
//                                                answers from sim/spacetool.conf
//   /bin/su                                      "su -l USER -c CMD" runs CMD
//                                                with PGUSER=USER
// Without --database the same programs are there (an appliance of an old
// release has them), but those of the database fail with "no database on
// this appliance". DIR/sim/database.conf names the socket directory (socketdir), the
// PostgreSQL programs (bindir) and runuser; whoever stops the cluster for
// good removes the socket directory.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qlib/base/raii.h"
#include "sim/config.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/kv.h"

namespace sim {

namespace {

constexpr const char *kBinDir = "/usr/lib/postgresql/15/bin";
constexpr const char *kDatabases[] = {"photo", "download", "surveillance", "roundcubemail", "mediaserver"};

// Each program finds the appliance from its own path and reads
// DIR/sim/database.conf (key="value" lines are shell assignments).
constexpr const char *kStartScript = R"SH(#!/bin/sh
# Starts and stops the appliance's database cluster where the service link
# "/var/database/pgsql" leads (a moved cluster starts from its new place).
ROOT=${0%/usr/quil/etc/rc.d/S20pgsql.sh}
echo "$*" >> "$ROOT/sim/pgsql-script.log"
${NO_CLUSTER}. "$ROOT/sim/database.conf"
DATA=$(readlink -f "$ROOT/var/database/pgsql") || exit 1
ctl() { "$runuser" -u postgres -- "$bindir/pg_ctl" -D "$DATA" "$@"; }
case "$1" in
start) ctl status > /dev/null 2>&1 || ctl -w -t 60 -l "$socketdir/server.log" start > /dev/null ;;
stop) if ctl status > /dev/null 2>&1; then ctl -w -t 60 -m fast stop > /dev/null; fi ;;
*) exit 1 ;;
esac
)SH";

constexpr const char *kPgDump = R"SH(#!/bin/sh
# PostgreSQL 15's pg_dump on the appliance's socket. It no longer knows
# "-o" (dump OIDs), which the old callers pass: that option is dropped.
ROOT=${0%/usr/quil/pgsql/bin/pg_dump}
${NO_CLUSTER}. "$ROOT/sim/database.conf"
for arg; do
    shift
    [ "$arg" = -o ] || set -- "$@" "$arg"
done
exec "$bindir/pg_dump" -h "$socketdir" "$@"
)SH";

constexpr const char *kDropDb = R"SH(#!/bin/sh
ROOT=${0%/usr/quil/pgsql/bin/dropdb}
${NO_CLUSTER}. "$ROOT/sim/database.conf"
exec "$bindir/dropdb" -h "$socketdir" "$@"
)SH";

constexpr const char *kControlData = R"SH(#!/bin/sh
ROOT=${0%/usr/quil/pgsql/bin/pg_controldata}
# The largest data alignment is the database build's own, cluster or not.
if [ "$1" = --dump-alignment ]; then exec cat "$ROOT/sim/pgsql_alignment"; fi
${NO_CLUSTER}. "$ROOT/sim/database.conf"
"$bindir/pg_controldata" "$(readlink -f "$ROOT/var/database/pgsql")" | grep '^Maximum data alignment:'
)SH";

constexpr const char *kIndexer = R"SH(#!/bin/sh
ROOT=${0%/usr/quil/bin/quilindex}
echo "$*" >> "$ROOT/sim/quilindex.log"
)SH";

constexpr const char *kSpaceTool = R"SH(#!/bin/sh
ROOT=${0%/usr/quil/bin/spacetool}
echo "$*" >> "$ROOT/sim/spacetool.log"
[ "$1" = --get-volpath ] || exit 1
while IFS='=' read -r uuid path; do
    if [ "$uuid" = "$2" ]; then
        echo "$path"
        exit 0
    fi
done < "$ROOT/sim/spacetool.conf"
exit 1
)SH";

constexpr const char *kSu = R"SH(#!/bin/sh
# su -l USER -c COMMAND: runs the command as the database user USER.
ROOT=${0%/bin/su}
echo "$*" >> "$ROOT/sim/su.log"
[ "$1" = -l ] && [ "$3" = -c ] || exit 1
PGUSER=$2 exec /bin/sh -c "$4"
)SH";

void Require(int status, const std::string &what) {
    if (status != 0) {
        throw SimError(what + " failed (status " + std::to_string(status) + ")");
    }
}

std::string Program(const char *name) {
    const std::string path = std::string(kBinDir) + "/" + name;
    if (!Exists(path)) {
        throw SimError("PostgreSQL 15 is not installed: no " + path);
    }
    return path;
}

// Runs a command as the postgres user.
int AsPostgres(const std::string &runuser, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {runuser, "-u", "postgres", "--"});
    return Run(argv, {}, true);
}

std::string RowsSql(const char *database) {
    const std::string db(database);
    return "CREATE TABLE " + db + "_item (id serial PRIMARY KEY, name text NOT NULL);"
           "INSERT INTO " + db + "_item (name) SELECT '" + db + " item ' || i FROM generate_series(1, 100) AS i;";
}

class Cluster {
public:
    Cluster(const ApplianceConfig &config, std::string runuser, std::string socketDir)
        : data_(config.dir + "/var/database/pgsql"), runuser_(std::move(runuser)), socketDir_(std::move(socketDir)) {}

    void Create() {
        MakeDirs(data_.substr(0, data_.rfind('/')));
        MakeDirs(data_, 0700);
        Require(Run({"chown", "postgres:postgres", data_}, {}, true), "chown of " + data_);
        if (AsPostgres(runuser_, {"test", "-w", data_}) != 0) {
            throw SimError("the postgres user cannot reach " + data_ +
                           ": make the directories above the appliance searchable by others (chmod o+x)");
        }
        Require(AsPostgres(runuser_, {Program("initdb"), "-D", data_, "-U", "admin", "-A", "trust", "-E", "UTF8",
                                      "--no-sync", "--locale=C"}),
                "initdb");
        std::string conf = ReadFile(data_ + "/postgresql.conf");
        conf += "\n# The appliance's settings: a socket of its own, no TCP listener.\n"
                "listen_addresses = ''\n"
                "unix_socket_directories = '" + socketDir_ + "'\n"
                "max_connections = 20\nshared_buffers = 16MB\nfsync = off\n";
        WriteFile(data_ + "/postgresql.conf", conf, 0600);
        Require(Run({"chown", "postgres:postgres", data_ + "/postgresql.conf"}, {}, true), "chown of postgresql.conf");
    }

    void Fill() {
        Require(AsPostgres(runuser_, {Program("pg_ctl"), "-D", data_, "-w", "-t", "60", "-l", socketDir_ + "/server.log",
                                      "start"}),
                "starting the cluster");
        running_ = true;
        for (const char *database : kDatabases) {
            Psql("postgres", std::string("CREATE DATABASE ") + database + ";");
            Psql(database, RowsSql(database));
        }
    }

    ~Cluster() {
        if (running_) {
            AsPostgres(runuser_, {Program("pg_ctl"), "-D", data_, "-w", "-m", "fast", "stop"});
        }
    }

private:
    void Psql(const std::string &database, const std::string &sql) {
        Require(Run({Program("psql"), "-X", "-q", "-h", socketDir_, "-U", "admin", "-d", database, "-v",
                     "ON_ERROR_STOP=1", "-c", sql},
                    {}, true),
                "psql on " + database);
    }

    std::string data_;
    std::string runuser_;
    std::string socketDir_;
    bool running_ = false;
};

// The largest data alignment of the appliance's database build, as its
// control tool reports it (a little-endian processor's 64-bit build).
constexpr int kDatabaseAlignment = 8;

// The database programs of an appliance without a cluster (no --database)
// fail with a clear message instead of reaching for the host's.
constexpr const char *kNoClusterGuard =
    "[ -f \"$ROOT/sim/database.conf\" ] || { echo \"${0##*/}: no database on this appliance\" >&2; exit 1; }\n";

std::string WithClusterGuard(std::string text) {
    const std::string mark = "${NO_CLUSTER}";
    const size_t at = text.find(mark);
    return at == std::string::npos ? text : text.replace(at, mark.size(), kNoClusterGuard);
}

void InstallDatabasePrograms(const std::string &dir) {
    const std::pair<const char *, const char *> programs[] = {
        {"/usr/quil/etc/rc.d/S20pgsql.sh", kStartScript},
        {"/usr/quil/pgsql/bin/pg_dump", kPgDump},
        {"/usr/quil/pgsql/bin/dropdb", kDropDb},
        {"/usr/quil/pgsql/bin/pg_controldata", kControlData},
        {"/usr/quil/bin/quilindex", kIndexer},
        {"/usr/quil/bin/spacetool", kSpaceTool},
        {"/bin/su", kSu},
    };
    for (const auto &[path, text] : programs) {
        WriteFile(dir + path, WithClusterGuard(text), 0755);
    }
}

// Volume identifiers for spacetool: one per volume, hexadecimal.
void WriteVolumeTable(const ApplianceConfig &config) {
    std::string table;
    int n = 0;
    for (const VolumeSpec &volume : config.volumes) {
        char uuid[64];
        snprintf(uuid, sizeof uuid, "5f0c2a7e-91b4-4d6a-8e3f-%012x", ++n);
        table += std::string(uuid) + "=" + volume.path + "\n";
    }
    WriteFile(config.dir + "/sim/spacetool.conf", table);
}

}  // namespace

void InstallAppliancePrograms(const ApplianceConfig &config) {
    InstallDatabasePrograms(config.dir);
    WriteFile(config.dir + "/sim/pgsql_alignment", std::to_string(kDatabaseAlignment) + "\n");
    WriteVolumeTable(config);
}

void BuildDatabase(const ApplianceConfig &config) {
    const std::string runuser = FindProgram("runuser");
    if (runuser.empty()) {
        throw SimError("--database needs runuser (util-linux)");
    }
    std::string socketDir = "/tmp/qpg.XXXXXX";
    if (mkdtemp(socketDir.data()) == nullptr) {
        ThrowErrno("cannot make a socket directory under /tmp");
    }
    qlib::ScopeGuard removeSocketDir([&] { Run({"rm", "-rf", socketDir}, {}, true); });
    Require(Run({"chown", "postgres:postgres", socketDir}, {}, true), "chown of " + socketDir);
    WriteKeys(config.dir + "/sim/database.conf",
              {{"socketdir", socketDir}, {"bindir", kBinDir}, {"runuser", runuser}});
    {
        Cluster cluster(config, runuser, socketDir);
        cluster.Create();
        cluster.Fill();
    }
    InstallAppliancePrograms(config);
    MakeDirs(config.dir + "/var/spool");
    removeSocketDir.Dismiss();
}

}  // namespace sim
