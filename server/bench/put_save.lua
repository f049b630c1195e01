-- wrk script: cloud-save PUTs as a client really sends them. Each wrk thread
-- (one connection each) signs in as its own account (one cookie per line of
-- the file KORVANE_BENCH_COOKIES) and writes story-1 again and again with the
-- revision the last answer gave, so every write is an accepted
-- compare-and-swap.
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("index", threads)
end

function init(args)
  local lines = {}
  for line in io.lines(os.getenv("KORVANE_BENCH_COOKIES")) do
    lines[#lines + 1] = line
  end
  cookie = lines[((index - 1) % #lines) + 1]
  revision = nil
  -- A story save of about 2 KB.
  payload = '{"savedAt":1765843200000,"career":{"points":1200,"rank":"Senior Dispatcher"},"notes":"' ..
    string.rep("shift report ", 150) .. '"}'
end

function request()
  local rev = revision and (',"revision":' .. revision) or ''
  local body = '{"kind":"STORY","schemaVersion":1,"gameVersion":"2.6.0"' .. rev .. ',"payload":' .. payload .. '}'
  return wrk.format("PUT", "/api/cloud-saves/story-1",
    { ["Content-Type"] = "application/json", ["Cookie"] = cookie }, body)
end

function response(status, headers, body)
  local r = body:match('"revision":(%d+)')
  if r then revision = r end
end
