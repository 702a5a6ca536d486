-- A day query of one owner on a small store.
wrk.method = "POST"
wrk.path = "/events_for_day?user_id=1&date=2024-01-15"
