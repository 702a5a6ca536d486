-- All six endpoints: creations, updates, deletes and the three period queries. As in
-- create.lua, the requests are formatted once, when the thread starts, and sent in turn, so
-- that wrk's own work doesn't set the pace; the pattern repeats every 105000 requests (the least
-- common multiple of the periods below).
--
-- The store keeps its size: each delete removes the event made `lag` creations before, so the
-- period queries' answers don't grow with the run (nginx's answer beside them is fixed). The
-- service gives consecutive ids; the first argument is the id the first creation gets, which
-- the benchmark learns from a probe before each run, and the first deletes of a run remove
-- what the run before left. The deletes are formatted as they are sent, one request in six.
-- One wrk thread: with more, their creations' ids would interleave.
wrk.method = "POST"
local json = { ["Content-Type"] = "application/json" }
local requests = {}
local count = 105000
local lag = 128
local firstID = 0
local created = 0

local function format(n)
  local owner = n % 100 + 1
  local k = n % 6
  if k == 0 then
    return wrk.format(nil, "/create_event", json,
      string.format('{"user_id":%d,"date":"2024-01-%02d","title":"mixed event"}', owner, n % 28 + 1))
  elseif k == 1 then
    return wrk.format(nil, "/update_event", json,
      string.format('{"user_id":%d,"title":"renamed"}', n % 500 + 1))
  elseif k == 2 then
    return nil  -- a delete: formatted when sent
  elseif k == 3 then
    return wrk.format(nil, string.format("/events_for_day?user_id=%d&date=2024-01-15", owner))
  elseif k == 4 then
    return wrk.format(nil, string.format("/events_for_weekt?user_id=%d&date=2024-01-15", owner))
  end
  return wrk.format(nil, string.format("/events_for_month?user_id=%d&date=2024-01-15", owner))
end

init = function(args)
  firstID = tonumber(args[1] or "") or 0
  for n = 1, count do requests[n] = format(n) end
end
local i = 0
request = function()
  i = i % count + 1
  local k = i % 6
  if k == 0 then
    created = created + 1
  elseif k == 2 then
    return wrk.format(nil, "/delete_event?id=" .. (firstID + created - lag))
  end
  return requests[i]
end
