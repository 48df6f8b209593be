# Two entry points do everything on a fresh Debian 12 machine:
#   make run   - install what is missing, build, start qvdesk-local
#   make test  - install what is missing, build, run every unit and browser test
#   make bench - build and run the benchmarks
BUILD   ?= build
JOBS    ?= $(shell nproc)
BIN      = $(BUILD)/cmd/qvdesk-local/qvdesk-local
SUDO     = $(shell [ "$$(id -u)" = 0 ] || echo sudo)

PKGS = build-essential cmake ninja-build ccache pkg-config \
       libssl-dev nlohmann-json3-dev libboost-dev libcpp-httplib-dev libre2-dev libutf8proc-dev libfmt-dev \
       libcurl4-openssl-dev zlib1g-dev libzip-dev libpugixml-dev libstb-dev \
       libgtest-dev libgmock-dev libbenchmark-dev
TEST_PKGS = chromium nodejs libheif-examples tesseract-ocr tesseract-ocr-eng \
       tesseract-ocr-chi-sim tesseract-ocr-chi-tra fonts-wqy-microhei

.PHONY: run test bench deps test-deps build unit e2e clean

run: deps build
	$(BIN)

test: deps test-deps build unit e2e

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	ninja -C $(BUILD)-bench -j $(JOBS) benches
	@for b in $(BUILD)-bench/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# Installs only what dpkg does not already report as installed.
deps:
	@missing=$$(for p in $(PKGS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

test-deps:
	@missing=$$(for p in $(TEST_PKGS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@if [ -f e2e/package.json ] && [ ! -d e2e/node_modules/playwright-core ]; then \
	  cd e2e && npm ci --no-audit --no-fund --loglevel=error; fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS)

unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

e2e: build
	@if [ -f e2e/package.json ]; then \
	  cd e2e && QV_BIN=$(abspath $(BIN)) node --test --test-concurrency=1 ; \
	fi

clean:
	rm -rf $(BUILD) $(BUILD)-bench
