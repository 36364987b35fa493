#!/bin/sh
# Installs Python 3, which every command runs on, on a bare Debian 12; the
# command then installs the rest itself. apt waits for dpkg's locks itself,
# for at most 10 minutes.
#     python3.sh COMMAND-NAME
name=$1
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "$name: installing python3, which the command runs on" >&2
if ! $sudo apt-get -o DPkg::Lock::Timeout=600 update -q ||
    ! $sudo env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends python3; then
    echo "$name: apt could not install python3, which the command runs on" >&2
    exit 1
fi
