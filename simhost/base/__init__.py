"""What every layer shares: the strategy's money rules and sectors, the wheel, amounts as the player reads them, where things are kept, and files written whole."""
