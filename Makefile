# Lumiscope: thin wrapper over CMake + Ninja.
#   make run    installs what is missing, builds, starts the browser
#   make test   installs what is missing, builds, runs every test headless

BUILD    ?= build
FUZZDIR  := build-fuzz
# At most three at once: on this project's machines eight compiles on eight
# cores cost about 80% more CPU time (memory and the kernel's page work)
# for hardly less wall time than four, and three 10% less again.
JOBS     ?= $(shell n=$$(nproc); echo $$(( n < 3 ? n : 3 )))
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

# Every Debian package the build, the tests, the benchmarks and the fuzzers need.
PACKAGES := build-essential cmake ninja-build pkg-config \
  qt6-base-dev libgl-dev libjpeg62-turbo-dev \
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev \
  libgtest-dev libgif-dev libtiff-dev ffmpeg xvfb xauth xdotool libglib2.0-bin dbus-daemon \
  libbenchmark-dev libjpeg-turbo-progs libvips-tools giflib-tools gifsicle libtiff-tools imagemagick \
  clang clang-format libclang-rt-14-dev desktop-file-utils openbox libxcb1-dev python3 \
  fuse3 libfuse3-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build run test bench fuzz fuzz-smoke fuzz-long tsan format format-check clean

all: build

# apt's locks, and how long to wait for them in seconds. Right after a
# machine's first boot its automatic updates hold them for minutes; apt waits
# for the dpkg lock itself (DPkg::Lock::Timeout), the wait before it covers
# the package lists' lock of "apt-get update" too and says that it waits.
APT_LOCKS     := /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
APT_LOCK_WAIT ?= 900
APT_GET = $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$(APT_LOCK_WAIT)

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  held() { for f in $(APT_LOCKS); do \
	      id=$$(stat -c '%Hd %Ld %i' "$$f" 2>/dev/null) || continue; \
	      grep -q " $$(printf '%02x:%02x:%s' $$id) " /proc/locks 2>/dev/null && { echo "$$f"; return 0; }; \
	    done; return 1; }; \
	  waited=0; \
	  while lock=$$(held); do \
	    if [ $$waited = 0 ]; then \
	      echo "Waiting for the package lock $$lock (another package manager, such as the automatic updates, is running)..."; fi; \
	    if [ $$waited -ge $(APT_LOCK_WAIT) ]; then echo "Gave up waiting for $$lock after $$waited s."; exit 1; fi; \
	    sleep 2; waited=$$((waited + 2)); \
	  done; \
	  if [ $$waited != 0 ]; then echo "The package lock is free after $$waited s."; fi; \
	  $(APT_GET) update -qq && \
	  $(APT_GET) install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)"

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	$(BUILD)/bin/Pixorama $(ARGS)

# The fuzz targets are built first (with clang) so that ctest runs each one
# briefly beside the unit tests.
test: deps build
	@if command -v clang++ >/dev/null 2>&1; then $(MAKE) --no-print-directory fuzz; \
	  else echo "clang not found: fuzz targets skipped"; fi
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	cmake -S . -B $(BUILD) -G "$(GENERATOR)" -DLUMI_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	tools/run-benchmarks $(BUILD)

CCACHE := $(shell command -v ccache >/dev/null 2>&1 && echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

$(FUZZDIR)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZDIR) -G "$(GENERATOR)" -DLUMI_FUZZ=ON -DLUMI_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CCACHE)

fuzz: $(FUZZDIR)/CMakeCache.txt
	cmake --build $(FUZZDIR) -j $(JOBS) --target fuzzers

# A short run of every fuzz target over its seed corpus, so regressions show in CI.
fuzz-smoke: fuzz
	tools/fuzz-smoke $(FUZZDIR)

# Every fuzz target for LONG_SECONDS each (default 600), a few at once;
# reproducers in $(FUZZDIR)/long/reproducers.
LONG_SECONDS ?= 600
fuzz-long: fuzz
	tools/fuzz-long $(LONG_SECONDS) $(FUZZDIR)

# The threaded suites under ThreadSanitizer (build-tsan/); any report fails.
tsan: deps
	JOBS=$(JOBS) tools/tsan build-tsan

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails, naming each place, where a tracked source differs from the house style.
format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(FUZZDIR)
