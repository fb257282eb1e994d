// The video colour page in a test host on a started board.
