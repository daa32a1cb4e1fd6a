#pragma once

// Fake speech and completion tools, written by the tests at the places the
// store looks for the real ones. They record their calls beside themselves
// and behave as the files "mode" (speech) and "mode.<n>" (n-th completion)
// say.

#include <string_view>

namespace morvane::apptest {

// Writes result.txt and result.json at the -of base, or sleeps until stopped,
// or answers once the test opens the gate (the file "open" beside it).
// Every call is recorded in "calls", one line of arguments each.
inline constexpr std::string_view speechTool = R"(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$*" >> "$here/calls"
n=$(wc -l < "$here/calls" | tr -d ' ')
base=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-of" ]; then base="$2"; shift; fi
  shift
done
mode=$(cat "$here/mode" 2>/dev/null || echo ok)
if [ "$mode" = gate ]; then
  while [ ! -e "$here/open" ]; do sleep 0.02; done
  mode=ok
fi
case "$mode" in
  sleep)
    echo $$ > "$here/pid.tmp"; mv "$here/pid.tmp" "$here/pid"
    exec sleep 600 ;;
  nosegments)
    printf 'Bonjour sans repères.\n' > "$base.txt"
    printf '{"transcription":[]}\n' > "$base.json" ;;
  *)
    printf 'Bonjour %s. Au revoir.\n' "$n" > "$base.txt"
    printf '{"transcription":[{"offsets":{"from":0,"to":900},"text":" Bonjour %s."},{"offsets":{"from":900,"to":1700},"text":" Au revoir."}]}\n' "$n" > "$base.json" ;;
esac
)";

// Answers one finding citing the first passage of the batch, followed by the
// end marker found in the prompt file; keeps each prompt as "prompt.<n>".
// Mode "gate" answers once the test creates the file "open" beside it.
// Runs with PATH=/usr/bin:/bin only.
inline constexpr std::string_view completionTool = R"(#!/bin/sh
here=$(dirname "$0")
prompt=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-f" ]; then prompt="$2"; shift; fi
  shift
done
echo call >> "$here/calls"
n=$(wc -l < "$here/calls" | tr -d ' ')
cp "$prompt" "$here/prompt.$n"
marker=$(grep -o '\[MORVANE_ETUDE_[^]]*\]' "$prompt" | head -n 1)
mode=$(cat "$here/mode.$n" 2>/dev/null || echo ok)
if [ "$mode" = gate ]; then
  while [ ! -e "$here/open" ]; do sleep 0.02; done
  mode=ok
fi
case "$mode" in
  sleep)
    echo $$ > "$here/pid.tmp"; mv "$here/pid.tmp" "$here/pid"
    exec sleep 600 ;;
  garbage) printf 'Voici mes constats.\n%s\n' "$marker" ;;
  empty) printf '[]\n%s\n' "$marker" ;;
  *) printf '[{"title":"Constat %s","observation":"Observation %s.","question":"","sources":[0]}]\n%s\n' "$n" "$n" "$marker" ;;
esac
)";

} // namespace morvane::apptest
