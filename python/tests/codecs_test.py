#!/usr/bin/env python3
import unittest
import mzk_iconv

class Basic(unittest.TestCase):
    def test_round_trip(self):
        self.assertEqual(b"\xa4\xab".decode("mzk-euc-jis-2004"), "か")
if __name__ == "__main__":
    unittest.main()
