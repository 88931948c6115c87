# The two commands: `make play` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
RELEASE ?= build-release

.PHONY: play test build release bench clean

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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	@scripts/install-deps --test
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target ravolta_bench
	$(RELEASE)/ravolta_bench

clean:
	rm -rf $(BUILD) $(RELEASE)
