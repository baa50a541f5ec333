# Top-level driver: every target installs what is missing, configures and builds.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps configure build test test-asan run bench fuzz package lint-package clean

all: build

# Packages only some targets need (make bench: Google Benchmark) are added
# there; a target-specific value also holds for its prerequisites.
DEPS_EXTRA ?=

deps:
	@bash scripts/install-deps $(DEPS_EXTRA)

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The whole suite with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer (plus float-to-int overflow, which GCC leaves out
# of "undefined"), the end-to-end run of the real program included.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTQ_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS=-fsanitize=float-cast-overflow >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The window and the simulator only: the window shows as soon as those two
# are built; the tests, benchmarks and fuzzers are built by the targets that
# run them.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target Monitor tq-sim
	@bash scripts/run

# The benchmark programs are not part of the default build.
bench: DEPS_EXTRA = libbenchmark-dev
bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@bash scripts/bench

# clang and its sanitizer runtime are needed by the fuzzers alone.
fuzz:
	@bash scripts/install-deps clang libclang-rt-dev
	@bash scripts/fuzz

# A Debian package of the program and its tools (packaging/), built in a
# folder of its own with Debian's hardening flags (dpkg-buildflags, from
# dpkg-dev; CPack reads the binaries' dependencies with file), without the
# tests: $(PACKAGE_BUILD)/tq3190-test-software_*.deb.
PACKAGE_BUILD ?= build-package
package: DEPS_EXTRA = dpkg-dev file
package: deps
	@cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_HARDENING=ON \
	  -DTQ_TESTS=OFF >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target packaged
	@cd $(PACKAGE_BUILD) && cpack -G DEB

# Debian's own checker on the package: no error and no warning.
lint-package: package
	@bash scripts/install-deps lintian
	@lintian --fail-on error,warning $(PACKAGE_BUILD)/tq3190-test-software_*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(PACKAGE_BUILD) build-baseline
