#!/usr/bin/env bash
# Lints the frontend's TypeScript with ESLint (frontend/eslint.config.js).
# With no arguments the whole frontend; otherwise only the given files or folders,
# relative to the repository root: scripts/lint-frontend.sh frontend/canvas frontend/nodes/run
set -euo pipefail
cd "$(dirname "$0")/.."
paths=()
for p in "$@"; do paths+=("${p#frontend/}"); done
cd frontend
exec npx eslint --max-warnings=0 "${paths[@]:-.}"
