-- All six endpoints: creations, updates, deletes and the three period queries.
wrk.method = "POST"
local n = 0
local json = { ["Content-Type"] = "application/json" }
request = function()
  n = n + 1
  local owner = n % 100 + 1
  local k = n % 6
  if k == 0 then
    return wrk.format(nil, "/create_event", json,
      string.format('{"user_id":%d,"date":"2024-01-%02d","title":"mixed event"}', owner, n % 28 + 1))
  elseif k == 1 then
    return wrk.format(nil, "/update_event", json,
      string.format('{"user_id":%d,"title":"renamed"}', n % 500 + 1))
  elseif k == 2 then
    return wrk.format(nil, string.format("/delete_event?id=%d", n % 5000 + 1))
  elseif k == 3 then
    return wrk.format(nil, string.format("/events_for_day?user_id=%d&date=2024-01-15", owner))
  elseif k == 4 then
    return wrk.format(nil, string.format("/events_for_weekt?user_id=%d&date=2024-01-15", owner))
  end
  return wrk.format(nil, string.format("/events_for_month?user_id=%d&date=2024-01-15", owner))
end
