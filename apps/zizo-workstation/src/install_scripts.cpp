/*
 * Builds the two shell scripts that return Ostrel to its previous version or remove it. Each is a
 * head, the shared kCommon and a body joined in that order, because the body relies on the install
 * variable and the stop_running_copies function from the middle part. Both scripts stop running
 * copies before they change the install folder.
 */
#include "zizo/workstation/registration.hpp"

#include <string>

namespace zizo::workstation::main {
namespace {

// Both scripts find the install folder and stop running copies the way the
// program does: only this user's processes whose program lies in that folder.
constexpr std::string_view kCommon = R"sh(
if [ -n "${LOCALAPPDATA+set}" ]; then
  install="$LOCALAPPDATA/Programs/Ostrel"
else
  case "${XDG_DATA_HOME:-}" in
    /*) install="$XDG_DATA_HOME/Ostrel/Programs" ;;
    *) install="$HOME/.local/share/Ostrel/Programs" ;;
  esac
fi

stop_running_copies() {
  folder=$(cd "$install" && pwd -P) || return 0
  me=$(id -u)
  for proc in /proc/[0-9]*; do
    [ "$(stat -c %u "$proc" 2>/dev/null)" = "$me" ] || continue
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    case "$exe" in
      "$folder"/*) kill -9 "${proc#/proc/}" 2>/dev/null || true ;;
    esac
  done
}
)sh";

// The raw string opens directly with #!/bin/sh because the kernel honours that mark only in the
// first bytes of a file. set -eu stays in force for the parts joined after it.
constexpr std::string_view kRollbackHead = R"sh(#!/bin/sh
# Returns Ostrel to the version installed before the last update. Clinic data is not touched.
set -eu
)sh";

// The old rolled-back folder goes first, since mv would otherwise put current inside it. With
// current moved aside, previous can take its name; no previous remains, so a second run stops at
// the first check. The entry is rewritten through a temporary file, and the -n test keeps a last
// line that lacks a newline.
constexpr std::string_view kRollbackBody = R"sh(
if [ ! -d "$install/previous" ]; then
  echo "There is no earlier version to return to."
  exit 1
fi
stop_running_copies
sleep 2
cd "$install"
rm -rf rolled-back
mv current rolled-back
mv previous current
version=$(sed 's/^[[:space:]]*//; s/[[:space:]]*$//' current/VERSION.txt)
if [ -f uninstall-entry ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      DisplayVersion=*) printf 'DisplayVersion=%s\n' "$version" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <uninstall-entry >uninstall-entry.tmp
  mv -f uninstall-entry.tmp uninstall-entry
fi
echo "Back on Ostrel $version."
)sh";

constexpr std::string_view kUninstallHead = R"sh(#!/bin/sh
# Removes Ostrel for this user. Clinic data in the data folder stays, so installing
# Ostrel again finds the records.
# It runs from the menu without a terminal, so its question and results are dialog
# boxes where zenity is installed, else lines in the terminal.
set -eu
)sh";

// Dismissing the question or ending the input counts as no. The removals are chained with &&, and
// the ostrel-uninstall menu entry goes last, so it is still there for another try when an earlier
// step fails. What the failed command printed lands in failure and is shown to the user.
constexpr std::string_view kUninstallBody = R"sh(
if [ -n "${OSTREL_WORKSTATION_DATA:-}" ]; then
  data=$OSTREL_WORKSTATION_DATA
else
  data="${LOCALAPPDATA-$HOME}/Ostrel/Workstation"
fi
case "${XDG_DATA_HOME:-}" in /*) share=$XDG_DATA_HOME ;; *) share="$HOME/.local/share" ;; esac
case "${XDG_CONFIG_HOME:-}" in /*) config=$XDG_CONFIG_HOME ;; *) config="$HOME/.config" ;; esac
desktop="$HOME/Desktop"
if [ -f "$config/user-dirs.dirs" ]; then
  named=$(. "$config/user-dirs.dirs" >/dev/null 2>&1; printf '%s' "${XDG_DESKTOP_DIR:-}")
  [ -z "$named" ] || desktop=$named
fi

has_dialogs() {
  command -v zenity >/dev/null 2>&1 && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }
}
ask() {
  if has_dialogs; then
    zenity --question --no-markup --title="Remove Ostrel" --text="$1" 2>/dev/null
    return
  fi
  printf '%s\n[y/N] ' "$1"
  read -r answer || return 1
  case "$answer" in y | Y | yes | Yes | YES) return 0 ;; *) return 1 ;; esac
}
tell() {
  if has_dialogs; then
    zenity --"$1" --no-markup --title="Remove Ostrel" --text="$2" 2>/dev/null || true
  elif [ "$1" = warning ]; then
    printf '%s\n' "$2" >&2
  else
    printf '%s\n' "$2"
  fi
}

if ! ask "Remove Ostrel from this PC?

Clinic data stays in $data, so installing Ostrel again finds it. The desks stop working until Ostrel is back."; then
  exit 0
fi
stop_running_copies
sleep 2
if ! failure=$(rm -f "$share/applications/Ostrel.desktop" "$desktop/Ostrel.desktop" \
  "$config/autostart/ostrel-workstation.desktop" 2>&1 &&
  rm -rf "$install" 2>&1 &&
  rm -f "$share/applications/ostrel-uninstall.desktop" 2>&1); then
  tell warning "Ostrel could not be removed completely: $failure

Restart the PC and remove it again from Settings > Apps. Clinic data was not touched."
  exit 1
fi
tell info "Ostrel is removed. Clinic data is still in $data."
)sh";

}  // namespace

// The text is joined once, on the first call, and kept in a static, so the returned view does not
// dangle.
std::string_view rollback_script() {
  static const std::string text = std::string(kRollbackHead) + std::string(kCommon) + std::string(kRollbackBody);
  return text;
}

std::string_view uninstall_script() {
  static const std::string text = std::string(kUninstallHead) + std::string(kCommon) + std::string(kUninstallBody);
  return text;
}

}  // namespace zizo::workstation::main
