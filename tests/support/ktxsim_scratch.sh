# Sourced by the scripts that run ktxsim and rukhost serve as processes of their own (the browser
# test, the Wine console test, the serve benchmark): a scratch directory to work in, the
# simulator's file, both processes stopped and everything removed at exit.
#
#   scratch_begin NAME            make the scratch directory and cd into it; $shm names the card
#   start_ktxsim KTXSIM PLANT     stand-in firmware in ., then ktxsim on rukKT01.int and PLANT,
#                                 its output in ktxsim.log; returns once the card file is there
#   serve_url OUTPUT-FILE         the console's address once rukhost serve ($serve_pid) prints it
#
# A script sets serve_pid when it starts rukhost serve, so that the exit stops it too.

scratch_begin() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/rukktx-$1-XXXXXX")
  shm=/dev/shm/ktxsim-$1-$$
  sim_pid= serve_pid=
  trap scratch_end EXIT
  cd "$scratch" || exit 1
}

scratch_end() {
  if [ -n "$serve_pid" ]; then kill "$serve_pid" 2>/dev/null; wait "$serve_pid" 2>/dev/null; fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; fi
  rm -f "$shm"
  rm -rf "$scratch"
}

start_ktxsim() {
  "$1" --write-firmware . >/dev/null || exit 1
  "$1" --config rukKT01.int --file "$shm" "$2" >ktxsim.log 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -e "$shm" ] && return 0; sleep 0.05; done
  echo "ktxsim did not start"
  cat ktxsim.log
  exit 1
}

serve_url() {
  local url
  for _ in $(seq 300); do
    url=$(grep -o 'http://127.0.0.1:[0-9]*' "$1" 2>/dev/null | head -1)
    [ -n "$url" ] && { echo "$url"; return 0; }
    kill -0 "$serve_pid" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}
