-- A day query of one owner on a small store; the answer holds one event, the same bytes nginx
-- is set to answer with.
wrk.method = "POST"
wrk.path = "/events_for_day?user_id=1&date=2020-01-01"
