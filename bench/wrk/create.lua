-- Creations with a JSON body, spread over many owners and days. The requests are formatted once,
-- when the thread starts, and sent in turn: formatting each one anew cost wrk more time than
-- the server spent on it, and wrk, alone on its core, then set the pace instead of the server.
-- The owner and date repeat every 21000 requests (the least common multiple of 1000, 12, 28).
wrk.method = "POST"
wrk.path = "/create_event"
wrk.headers["Content-Type"] = "application/json"
local requests = {}
local count = 21000
init = function()
  for n = 1, count do
    local body = string.format('{"user_id":%d,"date":"2024-%02d-%02d","title":"bench event %05d"}',
                               n % 1000 + 1, n % 12 + 1, n % 28 + 1, n)
    requests[n] = wrk.format(nil, nil, nil, body)
  end
end
local i = 0
request = function()
  i = i % count + 1
  return requests[i]
end
