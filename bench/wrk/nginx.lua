-- The yardstick: nginx answering the day query's answer as a fixed body.
wrk.method = "POST"
wrk.path = "/events_for_day?user_id=1&date=2020-01-01"
