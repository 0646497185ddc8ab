entry 400100
