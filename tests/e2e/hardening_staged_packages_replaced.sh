# An update staged over the packages of an earlier one: the new packages
# replace "QuilUpgradePackages" instead of landing inside the old directory.
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
cp -a "$UPD/packages" "$E2E_WORK/packages"
mkdir -p "$APP/volume1/QuilUpgradePackages/old"
echo "from an earlier update" > "$APP/volume1/QuilUpgradePackages/old/left.pkg"

run_updater
expect_status 0
expect_progress "R:0"
[ ! -e "$APP/volume1/QuilUpgradePackages/packages" ] || fail "the new packages were moved into the old directory"
diff -r "$E2E_WORK/packages" "$APP/volume1/QuilUpgradePackages" > /dev/null ||
    fail "QuilUpgradePackages does not hold exactly the new packages"
[ ! -e "$UPD/packages" ] || fail "the packages stayed in the update directory"
