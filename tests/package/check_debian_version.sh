#!/usr/bin/env bash
# The Debian packages' version (debian/changelog's newest entry) is the project's version.
set -euo pipefail
changelog=$1
project_version=$2
package_version=$(dpkg-parsechangelog -l "$changelog" -S Version)
[[ $package_version == "$project_version" ]] || {
  echo "debian/changelog says $package_version, CMakeLists.txt's project() says $project_version:" \
       "add a changelog entry for $project_version" >&2
  exit 1
}
