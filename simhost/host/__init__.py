"""The host the strategy talks to: the operations of `Rotamo`, what a session hands over, the statistics window, the module loaded against them, and installing into a host folder."""
