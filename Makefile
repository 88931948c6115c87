# The two commands: `make play` and `make test`.
JOBS ?= $(shell nproc)
# The tests that build trees of their own (the warnings check, the aarch64
# and web builds) take it from the environment too.
export JOBS
# No "Entering directory" lines from the builds below.
MAKEFLAGS += --no-print-directory
BUILD ?= build
RELEASE ?= build-release

.PHONY: play test build release bench perf clean

play: release
	cd assets && ../$(RELEASE)/ravolta

release:
	@scripts/install-deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target ravolta

build:
	@scripts/install-deps --test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The tests' scratch folders go in one folder a run of its own, removed after
# it: thousands of test processes each leaving a few megabytes filled /tmp.
# Readable by all, for the PostgreSQL the board's test starts as its own user.
TEST_RUN = tmp=$$(mktemp -d "$${TMPDIR:-/tmp}/ravolta-tests.XXXXXX") && chmod 755 "$$tmp" && \
	(cd $(1) && TMPDIR="$$tmp" $(2)); status=$$?; rm -rf "$$tmp"; exit $$status

test: build
	@$(call TEST_RUN,$(BUILD),ctest --output-on-failure -j $(JOBS))

bench:
	@scripts/install-deps --test
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target ravolta_bench
	$(RELEASE)/ravolta_bench

# The real game under Xvfb: start-up time, CPU use of the game and of the X
# server, and frame intervals, full screen in displays of 1280 x 800,
# 1920 x 1080, 3840 x 2160 and 1280 x 800 at 16 bits, and windowed at
# 640 x 400, each with the game's own renderer choice and with SDL's software
# renderer asked for. PERF_STRICT=1 fails on any missed target.
PERF_CASES ?= full:1280x800x24:default full:1280x800x24:software \
	full:1920x1080x24:default full:1920x1080x24:software \
	full:3840x2160x24:default full:3840x2160x24:software \
	full:1280x800x16:default full:1280x800x16:software \
	window:640x400x24:default window:640x400x24:software
perf:
	@scripts/install-deps --test
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target ravolta ravolta-replay
	PERF_SECONDS=$${PERF_SECONDS:-20} PERF_IDLE=$${PERF_IDLE:-8} PERF_STARTS=$${PERF_STARTS:-5} \
		PERF_CASES="$(PERF_CASES)" bash tests/scripts/perf_window.sh $(RELEASE) .

# Every build folder the targets here make.
clean:
	rm -rf $(BUILD) $(RELEASE) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(INSTALL_BUILD) $(PACKAGE_BUILD) $(WEB)

# Reliability runs, each in a build directory of its own.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_TARGETS = fuzz_bitmap fuzz_menu fuzz_text_field fuzz_recording fuzz_net_packet fuzz_link fuzz_server fuzz_board \
	make_fuzz_corpus make_recording_corpus make_board_corpus

.PHONY: fuzz check tsan net-soak link-bench net-bench watch-bench board-bench

# libFuzzer over the bitmap loader, the text field, the menu, the race-recording
# reader, the online race's packet decoder, the secure link's and the
# rendezvous' decoders, ravolta-server's logic and ravolta-board's routes, FUZZ_SECONDS each.
fuzz:
	@scripts/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVOLTA_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	tests/fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Every test under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer,
# with the long-play tests (hours of scripted play; about ten minutes here;
# LONG_PLAY=OFF leaves them out), but not the real-window test: in a real
# window the system's own libraries (D-Bus, the X modules SDL unloads) leave
# small leaks that LeakSanitizer counts; nor the warnings check, whose six
# builds have no sanitizer and are make test's again; nor the web page's
# test, whose game runs as WebAssembly in the browser, where no sanitizer
# reaches it, and whose frame timing the long play beside it would only disturb.
LONG_PLAY ?= ON
CHECK_CTEST_ARGS ?= -E '^script\.(e2e_window|warnings|web_build|web_page|web_online)$$'
check:
	@scripts/install-deps --test
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVOLTA_SANITIZE=ON \
		-DRAVOLTA_LONG_PLAY=$(LONG_PLAY) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@$(call TEST_RUN,$(ASAN_BUILD),ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) $(CHECK_CTEST_ARGS))

# Online races between two network namespaces at round trips of 0, 50 and
# 150 ms and 0 and 5 % loss, three laps each, in real time (as root; about
# ten minutes; SOAK_SLOW_RACES, SOAK_RACES, SOAK_PAIRS set the counts).
net-soak: build
	bash tests/net/net_soak.sh $(BUILD) . $(BUILD)/net-soak

# The rendezvous figures between network namespaces (as root; about two
# minutes): pairing by code, the direct path, what the relay adds, one
# server relaying LOAD_PAIRS (1000) pairs at 25 datagrams a second each way
# (its processor time), and the link's cost per frame.
link-bench:
	@scripts/install-deps --test
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target ravolta-server link_peer link_load ravolta_bench
	bash tests/net/link_measure.sh $(RELEASE) . $(RELEASE)/link-measure

# Watching through the server on loopback: 10,000 watchers following one
# race (the server's processor and memory, a watcher's bytes a second), and
# the game's watcher joining a race ten minutes under way (to its first picture).
watch-bench:
	@scripts/install-deps --test
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target ravolta-server watch_peer
	bash tests/net/watch_measure.sh $(RELEASE) . $(RELEASE)/watch-measure

# What an online race costs each side beside a local two-player race, in
# one run (three real games in a virtual display): processor time and the
# socket reads a frame, then a line of the targets met or missed.
net-bench:
	@scripts/install-deps --test
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target ravolta
	NET_BENCH_SECONDS=$${NET_BENCH_SECONDS:-20} bash tests/net/online_cost.sh $(RELEASE) .

# The board service's figures (about two minutes): a three-lap run verified,
# submissions a second through HTTP on one core, the queries on a board of
# LAPS (a million) laps, on SQLite and on PostgreSQL, and the page's size.
board-bench:
	@scripts/install-deps --test
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target ravolta-board board_peer board_bench
	bash tests/board_service/board_measure.sh $(RELEASE) . $(RELEASE)/board-measure

# The real game under ThreadSanitizer, in a virtual display, driven by keys.
tsan:
	@scripts/install-deps --test
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVOLTA_TSAN=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target ravolta
	tests/reliability/tsan_race.sh $(TSAN_BUILD)

# Installing: `make install [PREFIX=/usr/local] [DESTDIR=...]` puts the game,
# its bitmaps, manual page, desktop entry, AppStream metadata, icon, copyright
# and changelog under PREFIX (the game looks for its bitmaps in
# PREFIX/share/ravolta); `make package` builds a .deb for /usr in
# $(PACKAGE_BUILD). Both build only what they ship.
PREFIX ?= /usr/local
INSTALL_BUILD ?= build-install
PACKAGE_BUILD ?= build-package

.PHONY: install package

install:
	@scripts/install-deps
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DRAVOLTA_TESTS=OFF \
		-DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target ravolta ravolta-server ravolta-board ravolta_docs
	DESTDIR=$(DESTDIR) cmake --install $(INSTALL_BUILD) --strip

package:
	@scripts/install-deps --package
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DRAVOLTA_TESTS=OFF \
		-DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target ravolta ravolta-server ravolta-board ravolta_docs
	cd $(PACKAGE_BUILD) && cpack -G DEB

# The game in a web page: $(WEB)/site/ holds the page, its script, the
# WebAssembly, the bitmaps and icons, and a compressed copy of each, for any
# static web server; web-serve serves it on http://127.0.0.1:8000/ with the
# page's own server (the encodings, the strict policy); web-test runs the page's tests alone
# (headless Chromium beside the desktop's scripted runner); web-bench sets
# the page's race frame beside the native one in RUNS pairs and prints the
# median of their ratios. Debian's
# Emscripten finds its JavaScript parser among Debian's Node.js modules.
WEB ?= build-web
EMSCRIPTEN_ENV = NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH}

.PHONY: web web-serve web-test web-bench

# ONLINE_SERVER: the page's server for online races, ravolta-server's door
# (ws://HOST:PORT/ or wss://...); web-serve's policy lets the page reach it.
ONLINE_SERVER ?=

web:
	@scripts/install-deps --web
	$(EMSCRIPTEN_ENV) emcmake cmake -S web -B $(WEB) -DCMAKE_BUILD_TYPE=Release \
		-DRAVOLTA_ONLINE_SERVER="$(ONLINE_SERVER)" >/dev/null
	$(EMSCRIPTEN_ENV) cmake --build $(WEB) -j $(JOBS)

web-serve: web
	python3 web/serve.py $(WEB)/site --port 8000 $(if $(ONLINE_SERVER),--connect "$(ONLINE_SERVER)")

web-test:
	@scripts/install-deps --test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target ravolta-replay web_bench_native ravolta-server net_peer
	JOBS=$(JOBS) bash tests/scripts/web_build.sh $(BUILD) .
	RAVOLTA_WEB_BUILT=1 bash tests/scripts/web_page.sh $(BUILD) .
	RAVOLTA_WEB_BUILT=1 bash tests/scripts/web_online.sh $(BUILD) .
	RAVOLTA_WEB_BUILT=1 bash tests/scripts/web_watch.sh $(BUILD) .

RUNS ?= 15
web-bench: web
	@scripts/install-deps --test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target web_bench_native
	node tests/web/frame_measure.mjs $(WEB)/site $(BUILD)/web_bench_native assets $(RUNS)
