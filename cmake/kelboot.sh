# shellcheck shell=sh
# What kel_boot_image runs at build time, for CMake and make alike, so that
# the table of steps and the checks are written once. Run with sh:
#   kelboot.sh kind KIND PROGRAM          the kind of PROGRAM's output from KIND
#   kelboot.sh reads PROGRAM ARG...       the files a step reads, one a line
#   kelboot.sh load BIN DIR ORDER FILL ELF
#   kelboot.sh step BIN IN OUT PROGRAM ARG...
#   kelboot.sh check BIN DIR KIND FILE REPORT ELF FILL
#   kelboot.sh dump BIN DIR FORMAT FILL CHECK FINAL OUTPUT
# ORDER is le, be or elf (the ELF's own); FILL is a byte or -; CHECK is yes
# or no. DIR holds the ELF's byte order, found by load, in DIR/order.
#
# Kinds of words: elftable and elfstream are a boot table and a section
# stream that should load what the ELF holds; table and stream are ones that
# load something else too (a keyed image, a table joined to another); blocks
# are checksummed blocks; words are any other words, of no layout kelinfo
# reads.
set -u

fail() {
  echo "kel_boot_image: $*" >&2
  exit 1
}

steps="bodyflip bytepair chunksum entrylast entryprefix firstflip halfrot hexstyle keyimage leadfill lenshift loadrecord quadrev singlesect tailsplice wordpair"

isStep() {
  case " $steps " in
  *" $1 "*) ;;
  *) fail "$1 is not a step: a step is one of $steps" ;;
  esac
}

kind() {
  isStep "$2"
  case $2:$1 in
  bodyflip:elftable | bodyflip:table | firstflip:* | hexstyle:*) echo "$1" ;;
  entrylast:elftable) echo elfstream ;;
  entrylast:table) echo stream ;;
  entryprefix:elfstream) echo elftable ;;
  entryprefix:stream | tailsplice:elftable | tailsplice:table | keyimage:* | singlesect:*) echo table ;;
  chunksum:*) echo blocks ;;
  *) echo words ;;
  esac
}

# The files a step reads besides its input: a key, a second table.
reads() {
  program=$1
  shift
  case $program in
  keyimage)
    while [ $# -gt 1 ]; do
      [ "$1" = -key ] && printf '%s\n' "$2"
      shift
    done
    ;;
  tailsplice) [ $# -gt 0 ] && printf '%s\n' "$1" ;;
  esac
  return 0
}

# Each program takes its input and output its own way; the step's options go
# where its synopsis puts them.
step() {
  bin=$1 in=$2 out=$3 program=$4
  shift 4
  isStep "$program"
  case $program in
  bodyflip | entryprefix | firstflip | quadrev | wordpair) "$bin/$program" "$@" "$in" "$out" ;;
  bytepair | chunksum | entrylast | lenshift | loadrecord | singlesect)
    "$bin/$program" "$@" -infile "$in" -outfile "$out"
    ;;
  halfrot | hexstyle) "$bin/$program" "$@" -in "$in" -out "$out" ;;
  keyimage) "$bin/$program" "$in" "$@" -out "$out" ;;
  leadfill) "$bin/$program" "$in" "$out" "$@" ;;
  tailsplice) "$bin/$program" "$in" "$@" -outfile "$out" ;;
  esac || fail "$program failed: $out is not made"
}

fillOption() {
  [ "$1" = - ] || printf '%s\n' "-fill $1"
}

load() {
  bin=$1 dir=$2 order=$3 fill=$4 elf=$5
  mkdir -p "$dir" || fail "cannot make the folder $dir"
  if [ "$order" = elf ]; then
    [ -r "$elf" ] || fail "cannot read $elf"
    ident=$(od -An -tx1 -N6 "$elf" | tr -d ' \n')
    case $ident in
    7f454c46??01) order=le ;;
    7f454c46??02) order=be ;;
    *) fail "$elf is not an ELF file, so it has no byte order of its own: give BYTE_ORDER" ;;
    esac
  fi
  echo "$order" >"$dir/order" || fail "cannot write $dir/order"
  # shellcheck disable=SC2046
  "$bin/imgload" -"$order" $(fillOption "$fill") -infile "$elf" -outfile "$dir/table.kel" ||
    fail "imgload failed: $dir/table.kel is not made"
}

check() {
  bin=$1 dir=$2 kind=$3 file=$4 report=$5 elf=$6 fill=$7
  order=$(cat "$dir/order") || fail "no byte order in $dir/order: run the load first"
  # shellcheck disable=SC2046
  case $kind in
  elftable) set -- -table -like "$elf" -"$order" $(fillOption "$fill") ;;
  elfstream) set -- -stream -like "$elf" -"$order" $(fillOption "$fill") ;;
  table | stream | blocks) set -- -"$kind" ;;
  *) fail "kelinfo reads no layout in $kind" ;;
  esac
  failed=${report%.txt}.failed.txt
  rm -f "$report" "$failed"
  if "$bin/kelinfo" "$@" -infile "$file" >"$report.new"; then
    mv "$report.new" "$report" || fail "cannot write $report"
  else
    mv "$report.new" "$failed"
    fail "$file fails kelinfo $*; its report is $failed"
  fi
}

# The output, read back in the same order, must hold the final words, and is
# removed when it does not, so that no flasher takes it.
dump() {
  bin=$1 dir=$2 format=$3 fill=$4 check=$5 final=$6 output=$7
  order=$(cat "$dir/order") || fail "no byte order in $dir/order: run the load first"
  # shellcheck disable=SC2046
  "$bin/imgdump" -"$order" $(fillOption "$fill") -format "$format" -infile "$final" -outfile "$output" ||
    fail "imgdump failed: $output is not made"
  [ "$check" = yes ] || return 0
  addr=
  [ "$format" = bin ] && addr="-addr 0x$(head -n 1 "$final" | cut -d ' ' -f 3)"
  # shellcheck disable=SC2086
  if ! "$bin/imgload" -"$order" -image -format "$format" $addr -infile "$output" -outfile "$dir/readback.kel" ||
    ! tr A-F a-f <"$final" | cmp -s - "$dir/readback.kel"; then
    rm -f "$output"
    fail "$output, read back with imgload -$order -image -format $format, does not hold the words of $final (they are in $dir/readback.kel); $output is removed"
  fi
}

[ $# -gt 0 ] || fail "kelboot.sh: no action"
action=$1
shift
case $action in
kind | reads | load | step | check | dump) "$action" "$@" ;;
*) fail "kelboot.sh: unknown action $action" ;;
esac
