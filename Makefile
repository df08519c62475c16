# The two set-up commands are `make run` and `make test`; the rest serve development.
BUILD ?= build
CMAKE_GEN := -G Ninja

.PHONY: all run test build-release build-test windows build-windows-test test-windows bench fuzz \
	clean format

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

# Builds and runs the whole suite; non-zero exit on any failure.
test: build-test
	cd $(BUILD)/test && ctest --output-on-failure --timeout 600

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

# Throughput benchmark on a generated corpus; prints its figures.
bench:
	./bench/run.sh $(BUILD)/bench

# libFuzzer targets (clang), each run for a bounded time.
FUZZ_SECONDS ?= 60
fuzz:
	./fuzz/run.sh $(BUILD)/fuzz $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
