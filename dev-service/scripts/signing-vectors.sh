#!/usr/bin/env bash
# Writes fixtures/signing-vectors.json: request signatures computed with openssl, apart from
# either implementation, that the front end's and the stand-in's tests both check against.
#
#   scripts/signing-vectors.sh [KEY]   (default: $VANTORY_SIGNING_KEY, else the development key)
#
# Needs openssl and jq. Each vector is: the method, the address as a caller passes it (path) and
# its query, the body as sent, how the caller passes it (json: parsed value, form: a multipart
# form, else the text), timestamp, nonce, the path that is signed, and the signature.
set -euo pipefail
cd "$(dirname "$0")/.."

key="${1:-${VANTORY_SIGNING_KEY:-$(sed -n "s/^export const DEV_SIGNING_KEY = '\(.*\)'$/\1/p" src/signing.ts)}}"
[[ "$key" =~ ^[a-z0-9_]{30}$ ]] || { echo "signing-vectors: no usable key" >&2; exit 1; }

vectors=()

# vector NAME METHOD PATH QUERY BODY KIND TIMESTAMP NONCE SIGNED_PATH
vector() {
  local name=$1 method=$2 path=$3 query=$4 body=$5 kind=$6 ts=$7 nonce=$8 signed_path=$9
  local hashed=$body
  # GET, HEAD and multipart forms sign no body; neither do "{}" and "[]".
  if [[ $method == GET || $method == HEAD || $kind == form || $body == '{}' || $body == '[]' ]]; then
    hashed=''
  fi
  local body_hash signature
  body_hash=$(printf '%s' "$hashed" | openssl dgst -sha256 -r | cut -d' ' -f1)
  signature=$(printf '%s\n%s\n%s\n%s\n%s' "$method" "$signed_path" "$ts" "$nonce" "$body_hash" |
    openssl dgst -sha256 -hmac "$key" -r | cut -d' ' -f1)
  vectors+=("$(jq -n --arg name "$name" --arg method "$method" --arg path "$path" \
    --arg query "$query" --arg body "$body" --arg kind "$kind" --arg timestamp "$ts" \
    --arg nonce "$nonce" --arg signed_path "$signed_path" --arg signature "$signature" \
    '{name: $name, method: $method, path: $path, query: $query, body: $body, kind: $kind,
      timestamp: $timestamp, nonce: $nonce, signed_path: $signed_path, signature: $signature}')")
}

vector 'GET with a query' GET /api/client/v1/drive/entries 'parent_id=12&page=2' '' none \
  1767225600000 9f86d081884c7d659a2feaa0c55ad015199c1f0a8e3 /api/client/v1/drive/entries
vector 'sign-in' POST /api/client/v1/login '' \
  '{"email":"demo@vantory.test","password":"vantory-demo","device_name":"Vantory Desktop (Linux)","device_type":"desktop","device_id":"4f2c9a8e-1b7d-4e3a-9c6f-0a1b2c3d4e5f"}' \
  json 1767225600123 3b8f0e6c2a9d4f7e8b1c5a2d9e6f3a0b19b7a1f2c3d /api/client/v1/login
vector 'an empty object' POST /api/client/v1/drive/folders '' '{}' json \
  1767225601000 0123456789abcdef0123456789abcdef19b7a1f2c3e /api/client/v1/drive/folders
vector 'text outside ASCII' PUT /api/client/v1/user '' \
  '{"first_name":"Zoë","last_name":"Ångström 文件 🗂"}' json \
  1767225602000 k3j5h7g9f1d2s4a6p8o0i9u8y7t6r5e4 /api/client/v1/user
vector 'a text body' POST /api/client/v1/drive/search '' $'  plain text, sent as it is\n' text \
  1767225603000 fedcba9876543210fedcba987654321019b7a1f2c40 /api/client/v1/drive/search
# JSON as sent, spaced and in its own key order: the hash is of these bytes, never a re-serialised form.
vector 'JSON with spaces and its own key order' POST /api/client/v1/login '' \
  $'{ "password": "vantory-demo",\n  "email": "demo@vantory.test" }' text \
  1767225603500 0f1e2d3c4b5a69788796a5b4c3d2e1f019b7a1f2c45 /api/client/v1/login
vector 'DELETE with a body' DELETE /api/client/v1/drive/entries '' '{"entryIds":[1,2,"3"]}' json \
  1767225604000 aaaabbbbccccddddeeeeffff0000111119b7a1f2c41 /api/client/v1/drive/entries
vector 'a base path and an empty list' POST \
  https://vantory.example/base/api/client/v1/drive/move 'x=1' '[]' json \
  1767225605000 5d41402abc4b2a76b9719d911017c59219b7a1f2c42 /api/client/v1/drive/move
vector 'the older prefix' GET /api/v1/settings '' '' none \
  1767225606000 2c26b46b68ffc68ff99b453c1d30413419b7a1f2c43 /api/v1/settings
vector 'a multipart form' POST /api/client/v1/drive/upload '' 'file=…' form \
  1767225607000 e3b0c44298fc1c149afbf4c8996fb92419b7a1f2c44 /api/client/v1/drive/upload

printf '%s\n' "${vectors[@]}" | jq -s --arg key "$key" '{key: $key, vectors: .}' \
  >fixtures/signing-vectors.json
echo "signing-vectors: wrote ${#vectors[@]} vectors to fixtures/signing-vectors.json"
