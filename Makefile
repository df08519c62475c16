# The two set-up commands are `make run` and `make test`; the rest serve development.
BUILD ?= build
CMAKE_GEN := -G Ninja

.PHONY: all run test build-release build-test build-asan build-tsan windows build-windows-test \
	test-windows test-portable arm64 test-arm64 soak bench bench-instructions fuzz clean format

all: build-release

build-release:
	cmake -S . -B $(BUILD)/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DLUMCREST_TESTS=OFF
	cmake --build $(BUILD)/release

# Builds a Release binary and starts the service in demo/ (seeded on first use); Ctrl-C stops it.
run: build-release
	./scripts/seed-demo.sh demo
	cd demo && exec ../$(BUILD)/release/lumcrest

build-test:
	cmake -S . -B $(BUILD)/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMCREST_TESTS=ON
	cmake --build $(BUILD)/test

# The suite again under sanitizers (clang): everything with address and undefined-behaviour
# checks, and the two-thread parts (status line, polling pass) with the thread checker.
SANITIZE_CXX ?= clang++
# The thread checker needs a fixed address layout on kernels with much address randomisation.
TSAN_RUN := $(shell setarch $$(uname -m) -R true >/dev/null 2>&1 && echo setarch $$(uname -m) -R)

build-asan:
	CXX=$(SANITIZE_CXX) cmake -S . -B $(BUILD)/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLUMCREST_TESTS=ON -DLUMCREST_SANITIZE=address,undefined
	cmake --build $(BUILD)/asan --parallel $(JOBS)

build-tsan:
	CXX=$(SANITIZE_CXX) cmake -S . -B $(BUILD)/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLUMCREST_TESTS=ON -DLUMCREST_SANITIZE=thread
	cmake --build $(BUILD)/tsan --parallel $(JOBS) --target console_tests service_tests

# Builds and runs the whole suite, plain and under the sanitizers; non-zero exit on any failure.
test: build-test build-asan build-tsan
	cd $(BUILD)/test && ctest --output-on-failure --timeout 600
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure --timeout 900
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(TSAN_RUN) ctest --output-on-failure --timeout 600 -L '^(console|service)$$'

# The Windows program, cross-compiled with MinGW-w64: $(BUILD)/windows/lumcrest.exe.
WINDOWS_TOOLCHAIN := $(CURDIR)/cmake/mingw-w64-x86_64.cmake
JOBS ?= 2

windows:
	cmake -S . -B $(BUILD)/windows $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=Release -DLUMCREST_TESTS=OFF
	cmake --build $(BUILD)/windows --parallel $(JOBS)

build-windows-test:
	cmake -S . -B $(BUILD)/windows-test $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(WINDOWS_TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMCREST_TESTS=ON
	cmake --build $(BUILD)/windows-test --parallel $(JOBS)

# Runs the cross-compiled unit tests and the end-to-end scenario under Wine, headless.
test-windows: build-windows-test
	./tests/windows/run.sh $(BUILD)/windows-test

# The suite built without any vector code, as a processor of another kind runs it: the plain
# loops are tested on every machine.
test-portable:
	cmake -S . -B $(BUILD)/portable $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLUMCREST_TESTS=ON -DLUMCREST_PORTABLE=ON
	cmake --build $(BUILD)/portable --parallel $(JOBS)
	cd $(BUILD)/portable && ctest --output-on-failure --timeout 600

# A static Linux ARM64 program, cross-compiled: $(BUILD)/arm64/lumcrest.
AARCH64_TOOLCHAIN := $(CURDIR)/cmake/aarch64-linux-gnu.cmake

arm64:
	cmake -S . -B $(BUILD)/arm64 $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(AARCH64_TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=Release -DLUMCREST_TESTS=OFF
	cmake --build $(BUILD)/arm64 --parallel $(JOBS)

# The unit and end-to-end tests built for ARM64 and run under qemu-aarch64.
test-arm64:
	cmake -S . -B $(BUILD)/arm64-test $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(AARCH64_TOOLCHAIN) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMCREST_TESTS=ON
	cmake --build $(BUILD)/arm64-test --parallel $(JOBS)
	cd $(BUILD)/arm64-test && ctest --output-on-failure --timeout 1800

# The service running while files of mixed sizes arrive in dated folders over several passes;
# checks every file is masked exactly once and memory and descriptors stay flat.
SOAK_FILES ?= 3000
SOAK_ROUNDS ?= 8
soak: build-test
	./tests/soak/soak.sh $(BUILD)/test/lumcrest $(SOAK_FILES) $(SOAK_ROUNDS)

# Throughput benchmark on generated corpora (bench/run.sh tells what it prints); settings:
# CORPUS_MB (per family and line end), REPEAT (pairs per figure), WORST_MB, FAMILIES, and
# BASE=<git revision> to measure that revision's masking in the same run and compare copies.
bench:
	./bench/run.sh $(BUILD)/bench

# Instructions per byte (valgrind) instead of time, with BASE=<revision> against it.
bench-instructions:
	./bench/instructions.sh $(BUILD)/bench

# libFuzzer targets (clang), each run for a bounded time.
FUZZ_SECONDS ?= 60
fuzz:
	./fuzz/run.sh $(BUILD)/fuzz $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
