# Sourced by the build scripts: first_build_estimate TOTAL LARGEST prints how
# long a first build takes here, for TOTAL seconds of compiler time in all and
# LARGEST for the largest file, as "N files: about M min the first time on C cores".
first_build_estimate() {
  local cores seconds
  cores=$(nproc 2>/dev/null || echo 2)
  seconds=$(( $1 / cores > $2 ? $1 / cores : $2 ))
  echo "$(find src -name '*.cpp' | wc -l) files: about $(( (seconds + 30) / 60 )) min the first time on $cores cores"
}
