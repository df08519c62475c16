# Sourced by the benchmark scripts. build_base BUILD_DIR REVISION: builds that revision's tree,
# as committed, with this tree's benchmark driver (which then holds only the masking), in
# BUILD_DIR/base-<revision>, and sets base_rev (the full revision) and base_bench (its
# driver). Exits with 2 when there is no such revision.
build_base() {
  local build=$1 dir
  base_rev=$(git rev-parse --verify --quiet "$2^{commit}") || {
    echo "BASE=$2: no such revision" >&2
    exit 2
  }
  dir="$build/base-${base_rev:0:12}"
  if [[ ! -d "$dir/src" ]]; then
    mkdir -p "$dir/src"
    git archive "$base_rev" | tar -x -C "$dir/src"
  fi
  mkdir -p "$dir/src/bench"
  cp bench/mask_bench.cpp bench/CMakeLists.txt "$dir/src/bench/"
  echo "building the base, ${base_rev:0:12}: $(git log -1 --format=%s "$base_rev")"
  cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLUMCREST_TESTS=OFF -DLUMCREST_BENCH=ON -DCMAKE_CXX_FLAGS=-DLUMCREST_BENCH_MASK_ONLY \
    >/dev/null
  cmake --build "$dir/build" --target mask_bench >/dev/null
  base_bench="$dir/build/bench/mask_bench"
}
