#!/usr/bin/env bash
# Makes the two local accounts the SSH tests log in as, on a machine given to testing
# (CI does it in .ci/run; run it as root):
#   vamrix-ssh-pw    a password account, for the password method; the password is new
#                    at every run, random, and written only to FILE (mode 0600); a FILE
#                    that already holds one gives it instead
#   vamrix-ssh-open  an account with an empty password, for the "none" method (the test
#                    server is the only one that takes empty passwords: PermitEmptyPasswords)
# Then: export VAMRIX_SSH_TEST_PASSWORD_FILE=FILE before running the tests.
#   usage: ssh_test_accounts.sh FILE
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 FILE" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "$0: run as root" >&2
  exit 2
fi
file=$1
for user in vamrix-ssh-pw vamrix-ssh-open; do
  id "$user" >/dev/null 2>&1 || useradd --no-create-home --home-dir / --shell /bin/sh "$user"
done
umask 077
if [ -s "$file" ]; then
  # A file that already holds one keeps it: runs that share this machine keep theirs.
  password=$(cat "$file")
else
  password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
  printf '%s' "$password" >"$file"
fi
chmod 600 "$file"
printf 'vamrix-ssh-pw:%s\n' "$password" | chpasswd
passwd --delete vamrix-ssh-open >/dev/null
# sshd run as root keeps its privilege separation here (made by the service otherwise).
mkdir -p -m 0755 /run/sshd
