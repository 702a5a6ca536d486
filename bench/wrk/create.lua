-- Creations with a JSON body, spread over many owners and days.
wrk.method = "POST"
wrk.path = "/create_event"
wrk.headers["Content-Type"] = "application/json"
local n = 0
request = function()
  n = n + 1
  local body = string.format('{"user_id":%d,"date":"2024-%02d-%02d","title":"bench event %05d"}',
                             n % 1000 + 1, n % 12 + 1, n % 28 + 1, n % 100000)
  return wrk.format(nil, nil, nil, body)
end
