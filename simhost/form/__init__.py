"""The host's saved form as a session finds it, and the lock that keeps one session on it."""
