# The two set-up commands are `make run` and `make test`; the rest serve development.
BUILD ?= build
CMAKE_GEN := -G Ninja

.PHONY: all run test build-release build-test bench fuzz clean format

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
