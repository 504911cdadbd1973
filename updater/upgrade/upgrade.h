// The configuration upgrade: tables of steps keyed by the build number that
// introduced them and the boot event at which they run.
#pragma once

#include <cstdint>

// Boot events.
enum UpgradeEvent {
    kEventBeforeNetworkStart = 1,
    kEventBeforeSpaceAssemble = 2,
    kEventBeforeScemdStart = 3,
    kEventBeforeServiceStart = 4,
    kEventAll = 5,
};

using UpgradeStep = int (*)();

struct UPGRADE_ENTRY {
    int32_t build;                 // build that introduced the step; 0: any build
    UpgradeStep step;              // nullptr ends a table
    int32_t event;
    const char *name = nullptr;    // the step's name, for reports on a run
};

// A table row that carries its step's name.
#define UPGRADE_ROW(build, step, event) UPGRADE_ENTRY{(build), (step), (event), #step}

// The tables, each ended by a row without a step.
extern const UPGRADE_ENTRY gUpgradeMainTable[];
extern const UPGRADE_ENTRY gUpgradeMigrationTable[];

// The configuration upgrade (-c, and once after a successful update): runs the
// tables for the previous build read from szVersionFile at the named event.
int UPDTConfigUpgrade(const char *szVersionFile, const char *szEvent, int bMigration);
int UPDTRunUpgradeTables(int previousBuild, int event, int bMigration);
int UPDTRunUpgradeEntry(const UPGRADE_ENTRY *pEntry, int previousBuild, int event);

// 1 when the row's step runs for the previous build at the event, else 0.
int UPDTUpgradeEntrySelected(const UPGRADE_ENTRY *pEntry, int previousBuild, int event);
