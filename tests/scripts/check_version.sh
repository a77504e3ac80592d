#!/usr/bin/env bash
# scripts/version gives one commit one version in every kind of checkout, and versions that
# only go up from older commits to newer ones, releases included.
#   1. This repository's commit in a full clone, a shallow clone (--depth 1) and an export made
#      by git archive: the same version and date; with an uncommitted change, a marked version
#      above the clean one.
#   2. A small history of its own, with the changelog and tags a release recipe gives: every
#      version above the one before (dpkg --compare-versions), the release's the same in all
#      three kinds of checkout, the installed changelog's top entry the version, and a tag that
#      would sort below older builds refused.
#   Usage: check_version.sh SOURCE-FOLDER
set -euo pipefail
source=$(realpath "$1")
for tool in git dpkg dpkg-parsechangelog; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bg-version-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
git=(git -c user.name=bildgroesse -c user.email=maintainers@bildgroesse.invalid
     -c advice.detachedHead=false -c init.defaultBranch=main)

# The version of TREE, and that its --date and --changelog agree with it.
version_of() {
  local tree=$1 version changelog_version
  version=$(bash "$tree/scripts/version") || fail "$tree: scripts/version failed"
  changelog_version=$(bash "$tree/scripts/version" --changelog | dpkg-parsechangelog -l- -SVersion)
  [ "$changelog_version" = "$version" ] ||
    fail "$tree: the changelog's top entry is $changelog_version, the version $version"
  echo "$version $(bash "$tree/scripts/version" --date)"
}

# Checkouts of COMMIT of REPOSITORY in FOLDER: full/, shallow/ (--depth 1) and export/ (git
# archive); prints each one's version and date.
checkouts() {
  local repository=$1 commit=$2 folder=$3
  "${git[@]}" clone -q --no-local "$repository" "$folder/full"
  "${git[@]}" -C "$folder/full" checkout -q --detach "$commit"
  "${git[@]}" -C "$folder/full" branch -q -f probe "$commit"
  "${git[@]}" clone -q --depth 1 --branch probe "file://$folder/full" "$folder/shallow"
  [ "$("${git[@]}" -C "$folder/shallow" rev-parse --is-shallow-repository)" = true ] ||
    fail "$folder/shallow is no shallow clone"
  mkdir "$folder/export"
  "${git[@]}" -C "$folder/full" archive "$commit" | tar -x -C "$folder/export"
  local kind
  for kind in full shallow export; do echo "$kind $(version_of "$folder/$kind")"; done
}

# Each checkout's version and date are the first one's; prints that version.
same_everywhere() {
  local listing=$1 first
  first=$(head -n 1 <<<"$listing" | cut -d' ' -f2-)
  while read -r kind version date; do
    [ "$version $date" = "$first" ] || fail "$kind checkout gives $version $date, the full clone $first"
  done <<<"$listing"
  cut -d' ' -f1 <<<"$first"
}

# 1. This repository.
if git -C "$source" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  mkdir "$scratch/repo"
  listing=$(checkouts "$source" "$(git -C "$source" rev-parse HEAD)" "$scratch/repo")
  echo "$listing"
  clean=$(same_everywhere "$listing")
  [[ $clean =~ ^[0-9]+\.[0-9]+\.[0-9]+([+~]git[0-9]{8}\.[0-9]{6}\.g[0-9a-f]{7})?$ ]] ||
    fail "unexpected form of version: $clean"
  echo "# an uncommitted change" >>"$scratch/repo/full/README.md"
  changed=$(version_of "$scratch/repo/full" | cut -d' ' -f1)
  [[ $changed == *.dirty* ]] || fail "a tree with an uncommitted change gives $changed"
  dpkg --compare-versions "$changed" gt "$clean" || fail "$changed does not sort above $clean"
else
  echo "$source is no git checkout: only the history of the test's own"
fi

# 2. A history of its own. Each commit is a minute after the one before.
history=$scratch/history
mkdir -p "$history/scripts" "$history/debian"
cp "$source/scripts/version" "$source/scripts/version-commit" "$history/scripts/"
cp "$source/.gitattributes" "$history/"
"${git[@]}" -C "$history" init -q
minute=0
entry() {  # VERSION DISTRIBUTION: a new top entry of the changelog
  { printf 'bildgroesse (%s) %s; urgency=medium\n\n  * Entry.\n\n' "$1" "$2"
    printf ' -- bildgroesse maintainers <maintainers@bildgroesse.invalid>  %s\n\n' \
           "$(LC_ALL=C date -u -R -d "@$((1798000000 + minute * 60))")"
    cat "$history/debian/changelog" 2>/dev/null || true
  } >"$scratch/changelog" && mv "$scratch/changelog" "$history/debian/changelog"
}
release_entry() {  # dch -r: the top entry UNRELEASED becomes unstable
  sed -i '1s/) UNRELEASED;/) unstable;/' "$history/debian/changelog"
}
commit() {  # NAME [TAG]
  minute=$((minute + 1))
  echo "$1" >"$history/work"
  "${git[@]}" -C "$history" add -A
  GIT_COMMITTER_DATE="@$((1798000000 + minute * 60)) +0000" \
    "${git[@]}" -C "$history" commit -q -m "$1"
  [ -z "${2:-}" ] || "${git[@]}" -C "$history" tag "$2"
  "${git[@]}" -C "$history" tag "at-$1"
}
entry 1.0.0 unstable; commit first-release v1.0.0
commit after-first
entry 1.1.0 UNRELEASED; commit opened-next
commit working-on-next
release_entry; commit second-release v1.1.0
commit after-second

previous=""
for name in first-release after-first opened-next working-on-next second-release after-second; do
  mkdir "$scratch/$name"
  listing=$(checkouts "$history" "at-$name" "$scratch/$name")
  version=$(same_everywhere "$listing")
  echo "$name: $version"
  case $name in
    *-release) [[ $version =~ ^[0-9.]+$ ]] || fail "the release $name gives $version" ;;
    opened-next | working-on-next) [[ $version == 1.1.0~git* ]] || fail "$name gives $version" ;;
    *) [[ $version == *+git* ]] || fail "$name gives $version" ;;
  esac
  [ -z "$previous" ] || dpkg --compare-versions "$version" gt "$previous" ||
    fail "$name gives $version, which does not sort above $previous"
  previous=$version
done

# A release's tag on a later commit than the one that opened its entry would sort below the
# builds of the commits between: refused, as is a tag of another version than the changelog's.
"${git[@]}" -C "$scratch/after-second/full" tag v1.1.0 --force HEAD >/dev/null
! message=$(bash "$scratch/after-second/full/scripts/version" 2>&1) || fail "a late tag gives $message"
grep -q "not on the commit that opened" <<<"$message" || fail "a late tag: $message"
"${git[@]}" -C "$scratch/after-second/full" tag -d v1.1.0 >/dev/null
"${git[@]}" -C "$scratch/after-second/full" tag v1.2.0 HEAD
! message=$(bash "$scratch/after-second/full/scripts/version" 2>&1) || fail "a wrong tag gives $message"
grep -q "tagged v1.2.0, but the top entry of debian/changelog is 1.1.0" <<<"$message" ||
  fail "a wrong tag: $message"
echo "one version for each commit in every checkout, rising from commit to commit"
