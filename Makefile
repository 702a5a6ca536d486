# Entry points for people: every target first makes sure the Debian packages are there.
.PHONY: all deps build run test test-format test-names test-includes format test-release test-asan \
        test-tsan test-fuzz fuzz bench clean windows test-windows

JOBS ?= $(shell nproc)
WERROR ?= ON
FUZZ_SECONDS ?= 20
PORT ?= 8080
CONFIGURE = cmake --preset $(1) -DCAL_WERROR=$(WERROR) >/dev/null

all: build

deps:
	@scripts/setup-deps

build: deps
	@$(call CONFIGURE,release)
	@cmake --build --preset release -j $(JOBS)
	@ln -sf release/cmd/server/calendar-server build/calendar-server

# build/windows/calendar-server.exe: the service for 64-bit Windows, cross-built with MinGW-w64.
windows:
	@scripts/setup-deps --windows
	@scripts/windows-abseil $(JOBS)
	@$(call CONFIGURE,windows)
	@cmake --build --preset windows -j $(JOBS) --target calendar-server
	@ln -sf cmd/server/calendar-server.exe build/windows/calendar-server.exe

run: build
	./build/calendar-server -port $(PORT)

test: test-format test-names test-includes test-release test-asan test-tsan test-fuzz test-windows

# The tree's own sources are in the style .clang-format states; `make format` puts them there.
SOURCES = $(shell find cmd pkg internal platform tests bench fuzz -name '*.cpp' -o -name '*.h')

test-format: deps
	@echo "clang-format: checking $(words $(SOURCES)) sources"
	@clang-format --dry-run -Werror $(SOURCES)

# Our own names follow the one style .clang-tidy states. clang-tidy reads every source the release
# build compiles, and the fuzz targets as their clang tree is configured (Asio's coroutine support
# is named for it: clang would not find it alone with the release tree's flags).
TIDY = run-clang-tidy -quiet -j $(JOBS) -extra-arg=-Wno-unknown-warning-option \
       -header-filter='^$(CURDIR)/(cmd|pkg|internal|platform|tests|bench|fuzz)/'
test-names: build
	@$(call CONFIGURE,fuzz)
	@echo "clang-tidy: checking the names in the release build's sources and the fuzz targets"
	@{ $(TIDY) -p build/release -extra-arg=-DASIO_HAS_CO_AWAIT -extra-arg=-DASIO_HAS_STD_COROUTINE && \
	   $(TIDY) -p build/fuzz '$(CURDIR)/fuzz/'; } >build/names.log 2>&1 || \
	  { sed 's/\x1b\[[0-9;]*m//g' build/names.log | grep -E '(warning|error):' | sort -u; exit 1; }

# No include crosses the layers' lines (docs/ARCHITECTURE.md): platform stands below internal and
# pkg, and outside the engine its one header is httpd.h. The checker first
# shows, on a tree of its own, that it finds each kind of crossing.
test-includes:
	@echo "includes: checking $(words $(SOURCES)) sources against the layers' lines"
	@scripts/check-includes --self-test
	@scripts/check-includes $(SOURCES)

format: deps
	clang-format -i $(SOURCES)

test-release: build
	ctest --preset release -j $(JOBS)

test-asan: deps
	@$(call CONFIGURE,asan)
	@cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	@$(call CONFIGURE,tsan)
	@cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# The Windows build's unit tests under Wine, then the end-to-end tests against its .exe.
test-windows: windows build
	@cmake --build --preset windows -j $(JOBS)
	scripts/with-wine scripts/test-windows $(JOBS)

test-fuzz: deps
	@$(call CONFIGURE,fuzz) -DCAL_FUZZ_SECONDS=$(FUZZ_SECONDS)
	@cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

# Longer fuzzing by hand: make fuzz FUZZ_SECONDS=600
fuzz: FUZZ_SECONDS = 300
fuzz: test-fuzz

# build/arm64/calendar-server: the service for 64-bit ARM Linux, cross-built with Debian's cross
# compiler against the arm64 forms of the libraries.
.PHONY: arm64 test-arm64
arm64:
	@scripts/setup-deps --arm64
	@$(call CONFIGURE,arm64)
	@cmake --build --preset arm64 -j $(JOBS) --target calendar-server
	@ln -sf cmd/server/calendar-server build/arm64/calendar-server

# The arm64 build's unit tests and its server's documentation and package checks under qemu,
# then the end-to-end tests of the machine's own tree against its binary under qemu, one binary
# at a time: under qemu the server needs several times the processor time, and one binary's
# crowd of clients starved another's server past the harness's waits on 2 cores.
test: test-arm64
test-arm64: arm64 build
	@cmake --build --preset arm64 -j $(JOBS)
	ctest --preset arm64 -j $(JOBS)
	CALENDAR_SERVER=$(CURDIR)/scripts/qemu-server CALENDAR_SERVER_UNDER_QEMU=1 \
	  ctest --test-dir build/release -L e2e -j 1 --output-on-failure

bench: build
	@scripts/setup-deps --bench
	scripts/bench

clean:
	rm -rf build
include packaging/Makefile.inc
