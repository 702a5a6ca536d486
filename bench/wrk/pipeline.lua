-- POSTs to one path, DEPTH requests in each write (1: one at a time): with 16, the client's cost
-- per request falls well below the server's, so that the server sets the pace even when it
-- runs on several cores. Arguments after "--": PATH [DEPTH].
local batch
init = function(args)
  local path = args[1] or "/"
  local depth = tonumber(args[2] or "1")
  local one = wrk.format("POST", path)
  batch = string.rep(one, depth)
end
request = function()
  return batch
end
